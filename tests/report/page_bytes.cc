// Writes the pages a served journal shows people, from a small fixture,
// into the directory given, for the browser and validator tests beside
// it: the sign-in page (plain and with a notice), an error page, and
// report pages with their served links, with hostile project names. The
// policies they are served under go beside them as *.csp.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/stream.h"
#include "report/page.h"
#include "report/sign_in_page.h"

namespace {

using jot::report::ReportPage;
using jot::report::ReportScope;

// Markup and quotes in every place they could break out of; the tests
// look for these exact names again in the links' decoded queries.
const std::vector<std::string> kProjects = {
    "<img src=x onerror=window.__ran.push('project')>",
    "\" onmouseover=\"window.__ran.push('p2')&x=1#y",
    "web & site/中 100%",
};
constexpr std::string_view kHostile = "<script>window.__ran.push('text')</script>\" x='";

bool Write(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

std::string Report(ReportScope::Projects projects) {
  ReportScope scope;
  scope.zone = jot::journal::Zone::Fixed("UTC", 0);
  scope.generated = "2026-10-20T08:00:00Z";
  scope.version = "0.0.0";
  scope.page_links = true;
  scope.projects = projects;
  if (projects == ReportScope::Projects::kOne) scope.project = kProjects[2];
  ReportPage page(std::move(scope));
  // Newest first: a busy day of several projects (listed under headings),
  // then a quiet one.
  int n = 0;
  for (const auto& [day, count] : {std::pair{"2026-10-18", 9}, {"2026-10-11", 2}}) {
    for (int i = count; i > 0; --i, ++n) {
      jot::journal::Entry entry;
      entry.id = "E" + std::to_string(n);
      entry.occurred_at = std::string(day) + "T1" + std::to_string(i) + ":00:00.000000000Z";
      entry.timezone = "UTC";
      entry.project = kProjects[n % kProjects.size()];
      entry.kind = "milestone";
      entry.summary = "step " + std::to_string(n);
      if (!page.AddEntry(entry).ok()) return "";
    }
  }
  jot::journal::Todo todo;
  todo.id = "T1";
  todo.title = "Rotate keys";
  todo.project = kProjects[0];
  todo.created_at = "2026-10-18T03:00:00.000000000Z";
  page.AddTodo(todo);
  if (!page.Finish().ok()) return "";
  jot::base::StringOutput out;
  if (!page.WriteTo(out).ok()) return "";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page_bytes DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::pair<std::string, std::string>> files = {
      {"sign-in.html", jot::report::SignInPage("")},
      {"sign-in-refused.html", jot::report::SignInPage(std::string(kHostile))},
      {"error.html", jot::report::ErrorPage(400, "Bad Request", kHostile)},
      {"sign-in.csp", std::string(jot::report::kSignInPageContentSecurityPolicy)},
      {"linked.html", Report(ReportScope::Projects::kAll)},
      {"linked-project.html", Report(ReportScope::Projects::kOne)},
      {"page.csp", std::string(jot::report::kPageContentSecurityPolicy)},
  };
  for (const auto& [name, bytes] : files) {
    if (bytes.empty() || !Write(dir + "/" + name, bytes)) {
      std::fprintf(stderr, "page_bytes: cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
