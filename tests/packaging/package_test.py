"""Checks what `cmake --install` and the packages put where, and that the
packaged program runs.

  install BUILD_DIR         installs into a scratch prefix and checks the
                            layout under it.
  package BUILD_DIR STATIC  builds the packages with cpack in a scratch
                            directory; checks the .deb's control fields
                            and dependencies (no -dev package, and with
                            STATIC on none of SQLite, Abseil or utf8proc),
                            extracts it with dpkg -x and runs the binary
                            from there; checks the .tar.gz's layout.
"""

import os
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile

failures = []
checks = 0

# Paths below the prefix, as `cmake --install` and the .tar.gz lay them out.
LAYOUT = [
    "bin/jotline",
    "share/man/man1/jotline.1",
    "share/bash-completion/completions/jotline",
    "share/zsh/site-functions/_jotline",
    "share/fish/vendor_completions.d/jotline.fish",
    "share/jotline/schema/entry.schema.json",
]
# The .deb installs under /usr, where Debian's zsh reads vendor-completions.
DEB_LAYOUT = [
    "usr/bin/jotline",
    "usr/share/man/man1/jotline.1",
    "usr/share/bash-completion/completions/jotline",
    "usr/share/zsh/vendor-completions/_jotline",
    "usr/share/fish/vendor_completions.d/jotline.fish",
    "usr/share/jotline/schema/entry.schema.json",
]


def check(condition, message):
    global checks
    checks += 1
    if not condition:
        failures.append(message)
        print("FAIL: " + message)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=kwargs.pop("timeout", 600), **kwargs)


def check_layout(root, paths, what):
    for path in paths:
        check((root / path).is_file(), f"{what}: no {path}")
    check(os.access(root / paths[0], os.X_OK), f"{what}: {paths[0]} is not executable")


def install(build_dir):
    with tempfile.TemporaryDirectory() as scratch:
        prefix = pathlib.Path(scratch) / "prefix"
        result = run(["cmake", "--install", build_dir, "--prefix", str(prefix)])
        if not check(result.returncode == 0, f"cmake --install failed: {result.stderr.decode()}"):
            return
        check_layout(prefix, LAYOUT, "cmake --install")


def run_packaged_binary(binary, scratch):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(scratch),
           "JOTLINE_DB": str(scratch / "db" / "log.db"), "TZ": "UTC"}
    result = run([binary, "--help"], env=env, timeout=60)
    check(result.returncode == 0 and result.stdout.startswith(b"Usage: jotline"),
          f"packaged jotline --help: exit {result.returncode}, stdout {result.stdout[:80]!r}")
    result = run([binary, "add", "--no-project"], env=env, timeout=60, cwd=scratch,
                 input=b'{"kind":"release","summary":"Packaged build runs"}')
    check(result.returncode == 0 and
          re.fullmatch(rb'\{"id":"[A-Z2-7]{26}","status":"created"\}\n', result.stdout),
          f"packaged jotline add: exit {result.returncode}, stdout {result.stdout!r}, "
          f"stderr {result.stderr!r}")
    check((scratch / "db" / "log.db").is_file(), "packaged jotline add made no database")


def package(build_dir, static):
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        out = scratch / "out"
        result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                      "-B", str(out)])
        if not check(result.returncode == 0,
                     f"cpack failed:\n{result.stdout.decode()}{result.stderr.decode()}"):
            return
        debs = sorted(out.glob("jotline_*.deb"))
        tgzs = sorted(out.glob("jotline-*.tar.gz"))
        check(len(debs) == 1, f"expected one .deb, found {debs} (it needs dpkg-shlibdeps and file)")
        check(len(tgzs) == 1, f"expected one .tar.gz, found {tgzs}")

        if debs:
            deb = str(debs[0])
            fields = {}
            for name in ["Package", "Maintainer", "Section", "Depends", "Version"]:
                fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.decode().strip()
            check(fields["Package"] == "jotline", f"Package is {fields['Package']!r}")
            check(fields["Maintainer"] == "jotline developers",
                  f"Maintainer is {fields['Maintainer']!r}")
            check(fields["Section"] == "devel", f"Section is {fields['Section']!r}")
            depends = [d.strip().split()[0] for d in fields["Depends"].split(",") if d.strip()]
            # A fully static program needs no shared library at all; otherwise
            # the C library must be named.
            needed = run(["readelf", "-d", str(pathlib.Path(build_dir) / "jotline")]).stdout.decode()
            if "(NEEDED)" in needed:
                check("libc6" in depends, f"Depends lacks libc6: {fields['Depends']!r}")
            else:
                check(depends == [], f"a static program depends on {fields['Depends']!r}")
            check(not [d for d in depends if d.endswith("-dev")],
                  f"Depends names a -dev package: {fields['Depends']!r}")
            if static:
                check(not [d for d in depends if re.match(r"lib(sqlite|absl|utf8proc)", d)],
                      f"Depends names a library that is linked in: {fields['Depends']!r}")

            root = scratch / "root"
            result = run(["dpkg", "-x", deb, str(root)])
            if check(result.returncode == 0, f"dpkg -x failed: {result.stderr.decode()}"):
                check_layout(root, DEB_LAYOUT, ".deb")
                check(not (root / "usr/share/zsh/site-functions").exists(),
                      ".deb still has usr/share/zsh/site-functions")
                run_packaged_binary(str(root / "usr/bin/jotline"), scratch)

        if tgzs:
            with tarfile.open(tgzs[0]) as archive:
                names = set(archive.getnames())
            top = tgzs[0].name.removesuffix(".tar.gz")
            for path in LAYOUT:
                check(f"{top}/{path}" in names, f".tar.gz: no {top}/{path}")


def main():
    mode, build_dir = sys.argv[1], sys.argv[2]
    if mode == "install":
        install(build_dir)
    else:
        package(build_dir, sys.argv[3].upper() in ("ON", "1", "TRUE", "YES"))
    print(f"{mode}: {checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
