// The style sheet of jotline's pages: the report and the small pages a
// served journal answers with (sign-in, errors) share one look, in light,
// dark and print. It goes into each page's own <style> element, as the
// pages load nothing from elsewhere.
#ifndef JOTLINE_REPORT_STYLE_H_
#define JOTLINE_REPORT_STYLE_H_

#include <string_view>

namespace jot::report {

// Rules take theme colours from custom properties on :root, which the dark and print blocks
// redefine; kFormStyle reads some too, so a rename must reach it. The print block comes last
// because both blocks have equal specificity: if dark and print match together, --bg ends as #fff,
// not #0d1117. The k- classes set --k for an element and its children: .k-release makes it
// var(--release), which colours the entry's left edge and its badge, and without such a class both
// fall back to --other. Exact colour adjustment keeps backgrounds when printing, which the white
// badge text needs.
inline constexpr std::string_view kPageStyle = R"css(
:root{--bg:#fff;--fg:#1f2328;--muted:#59636e;--line:#d1d9e0;--card:#f6f8fa;--link:#0969da;
--l0:#eff2f5;--l1:#aceebb;--l2:#4ac26b;--l3:#2da44e;--l4:#116329;
--milestone:#0969da;--release:#1a7f37;--deployment:#8250df;--migration:#bc4c00;
--decision:#0e7490;--blocker:#cf222e;--other:#59636e}
@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--muted:#9198a1;
--line:#3d444d;--card:#151b23;--link:#4493f8;
--l0:#1c2128;--l1:#033a16;--l2:#196c2e;--l3:#2ea043;--l4:#56d364;
--milestone:#4493f8;--release:#3fb950;--deployment:#ab7df8;--migration:#db6d28;
--decision:#39c5cf;--blocker:#f85149;--other:#9198a1}}
*{box-sizing:border-box}
html{background:var(--bg);color:var(--fg)}
body{margin:0 auto;max-width:62rem;padding:1.5rem 1rem 3rem;
font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;
overflow-wrap:anywhere}
a{color:var(--link)}
h1{font-size:1.6rem;margin:0 0 .25rem}
h2{font-size:1.25rem;margin:2rem 0 .75rem;padding-bottom:.25rem;border-bottom:1px solid var(--line)}
h3{font-size:1rem;margin:1.5rem 0 .5rem}
.scope,.filters{margin:.25rem 0;color:var(--muted)}
.scope b{color:var(--fg)}
.counts{display:flex;flex-wrap:wrap;gap:.5rem;list-style:none;margin:1rem 0 0;padding:0}
.counts li{border:1px solid var(--line);border-radius:6px;padding:.25rem .6rem;background:var(--card)}
.counts b{font-size:1.1rem;margin-right:.3rem}
.counts .zero{opacity:.55}
.year{margin:0 0 1rem}
.year figcaption{font-weight:600;margin-bottom:.25rem}
.cal{display:block;max-width:100%;height:auto}
.cal text{font-size:9px;fill:var(--muted)}
.cal rect{rx:2px;ry:2px}
.cal .l0{fill:var(--l0)}.cal .l1{fill:var(--l1)}.cal .l2{fill:var(--l2)}
.cal .l3{fill:var(--l3)}.cal .l4{fill:var(--l4)}
.cal .lo{fill:none;stroke:var(--line);stroke-width:.5}
.legend{display:flex;align-items:center;gap:3px;color:var(--muted);font-size:.8rem;margin:0}
.legend span{display:inline-block;width:11px;height:11px;border-radius:2px}
.legend .l0{background:var(--l0)}.legend .l1{background:var(--l1)}.legend .l2{background:var(--l2)}
.legend .l3{background:var(--l3)}.legend .l4{background:var(--l4)}
.day h3{position:sticky;top:0;background:var(--bg);padding:.25rem 0;margin-bottom:.25rem}
.entries,.todo-list{list-style:none;margin:0;padding:0}
.entry,.todo{border:1px solid var(--line);border-left:4px solid var(--k,var(--other));
border-radius:6px;padding:.6rem .9rem;margin:0 0 .6rem;background:var(--bg)}
.meta{display:flex;flex-wrap:wrap;align-items:baseline;gap:.2rem .6rem;color:var(--muted);
font-size:.85rem}
.meta time{font-variant-numeric:tabular-nums;color:var(--fg);font-weight:600}
.badge{color:#fff;background:var(--k,var(--other));border-radius:1rem;padding:0 .55rem;
font-size:.75rem;font-weight:600}
.summary{font-size:1rem;margin:.2rem 0;white-space:pre-wrap}
.tags{display:flex;flex-wrap:wrap;gap:.3rem;list-style:none;margin:.3rem 0;padding:0}
.tags li{background:var(--card);border:1px solid var(--line);border-radius:1rem;padding:0 .5rem;
font-size:.8rem}
.source{margin:.3rem 0;font-size:.85rem;color:var(--muted)}
.details{margin-top:.4rem}
.details>:first-child{margin-top:0}.details>:last-child{margin-bottom:0}
.details h1,.details h2,.details h3,.details h4,.details h5,.details h6{font-size:1rem;
margin:.8rem 0 .3rem;padding:0;border:0;position:static}
.details pre{background:var(--card);padding:.6rem;border-radius:6px;overflow-x:auto;
white-space:pre-wrap}
.details code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.85em}
.details table{border-collapse:collapse;display:block;overflow-x:auto}
.details th,.details td{border:1px solid var(--line);padding:.2rem .5rem}
.details img{max-width:100%}
.details blockquote{margin:.5rem 0;padding:0 .8rem;border-left:3px solid var(--line);
color:var(--muted)}
.recap{border:1px solid var(--line);border-radius:6px;background:var(--card);
padding:.6rem .9rem;margin:0 0 .8rem}
.recap-meta,.recap-sources{margin:0;color:var(--muted);font-size:.85rem}
.recap-title{font-weight:600;color:var(--fg)}
.recap .details{margin:.4rem 0}
.recap .gone{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace}
.group-name{font-size:.9rem;margin:.8rem 0 .4rem;color:var(--muted)}
.entry.folded{padding:.3rem .9rem;margin-bottom:.3rem}
.folded summary{cursor:pointer}
.folded .line{margin:0 0 0 1rem}
.folded .meta,.folded .tags{display:inline-flex;margin:0}
.folded .summary{display:inline;margin:0 .4rem}
.folded .tags span{background:var(--card);border:1px solid var(--line);border-radius:1rem;
padding:0 .5rem;font-size:.8rem}
.folded details>:nth-child(2){margin-top:.4rem}
.todo{--k:var(--muted)}
.todo .title{font-size:1rem;margin:0 0 .2rem}
.empty{color:var(--muted)}
footer{margin-top:3rem;color:var(--muted);font-size:.8rem}
.k-milestone{--k:var(--milestone)}.k-release{--k:var(--release)}
.k-deployment{--k:var(--deployment)}.k-migration{--k:var(--migration)}
.k-decision{--k:var(--decision)}.k-blocker{--k:var(--blocker)}.k-other{--k:var(--other)}
.counts li[class^="k-"]{border-left:4px solid var(--k)}
@media print{:root{--bg:#fff;--fg:#000;--muted:#444;--line:#bbb;--card:#f4f4f4;--link:#000;
--l0:#eee;--l1:#aceebb;--l2:#4ac26b;--l3:#2da44e;--l4:#116329}
html,body{background:#fff}body{max-width:none;padding:0;font-size:10.5pt}
a{text-decoration:none}.day h3{position:static}
.entry,.todo,.year,.counts li{break-inside:avoid}h2,h3{break-after:avoid}
*{print-color-adjust:exact;-webkit-print-color-adjust:exact}}
)css";

}  // namespace jot::report

#endif  // JOTLINE_REPORT_STYLE_H_
