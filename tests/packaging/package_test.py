"""Checks what `cmake --install` and the packages put where, and that the
packaged program runs.

  install BUILD_DIR [--server]
      installs into a scratch prefix and checks the layout under it.
  package BUILD_DIR [--static] [--server]
      builds the packages with cpack in a scratch directory; checks the
      .deb's control fields and dependencies (no -dev package, and with
      --static none of SQLite, Abseil or utf8proc), extracts it with dpkg -x
      and runs the binary from there; checks the .tar.gz's layout.

--server says that the build has jotline-pg, the PostgreSQL program. Then
the install and the .tar.gz must hold it in libexec/jotline/, and it comes
in a .deb of its own, jotline-postgresql, which depends on jotline and
libpq5 while jotline depends on neither. In each layout, jotline must hand a
run with a server URI over to it: the run then fails to connect (the URI
names a socket directory that does not exist, so nothing is contacted)
instead of saying that jotline-pg is missing.
"""

import argparse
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
# Where jotline looks for jotline-pg: ../libexec/jotline/ from its own
# directory.
SERVER_PROGRAM = "libexec/jotline/jotline-pg"
# A server URI whose socket directory does not exist: libpq fails at once.
UNREACHABLE_URI = "postgresql://jotline@/journal?host=/nonexistent/jotline-package-test"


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


def check_server_program(root, bindir, what):
    """jotline-pg under `root` runs on its own, and the jotline in `bindir`
    hands it a run that names a server journal."""
    server = root / SERVER_PROGRAM
    if not check(server.is_file() and os.access(server, os.X_OK),
                 f"{what}: no executable {SERVER_PROGRAM}"):
        return
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(root), "TZ": "UTC"}
    result = run([str(server), "--help"], env=env, timeout=60)
    check(result.returncode == 0 and result.stdout.startswith(b"Usage: jotline"),
          f"{what}: jotline-pg --help: exit {result.returncode}, stdout {result.stdout[:80]!r}, "
          f"stderr {result.stderr[:200]!r}")
    result = run([str(bindir / "jotline"), "list", "--db", UNREACHABLE_URI], env=env, timeout=60)
    check(result.returncode == 1 and result.stderr.startswith(b'{"error":"connect postgresql://'),
          f"{what}: jotline list --db {UNREACHABLE_URI} was not handed to jotline-pg: "
          f"exit {result.returncode}, stderr {result.stderr!r}")


def install(build_dir, server):
    with tempfile.TemporaryDirectory() as scratch:
        prefix = pathlib.Path(scratch) / "prefix"
        result = run(["cmake", "--install", build_dir, "--prefix", str(prefix)])
        if not check(result.returncode == 0, f"cmake --install failed: {result.stderr.decode()}"):
            return
        check_layout(prefix, LAYOUT, "cmake --install")
        if server:
            check_server_program(prefix, prefix / "bin", "cmake --install")
        else:
            check(not (prefix / SERVER_PROGRAM).exists(),
                  f"cmake --install: {SERVER_PROGRAM} in a build without it")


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


def deb_fields(deb):
    fields = {}
    for name in ["Package", "Maintainer", "Section", "Depends", "Version"]:
        fields[name] = run(["dpkg-deb", "-f", str(deb), name]).stdout.decode().strip()
    return fields


def package_names(depends):
    """The package names of a Depends field: "libc6 (>= 2.36), libpq5" ->
    ["libc6", "libpq5"]."""
    return [d.strip().split()[0] for d in depends.split(",") if d.strip()]


def check_server_deb(deb, version, root):
    """jotline-postgresql: jotline-pg alone, depending on the same jotline
    and on libpq5; extracted over the jotline package in `root`, it is where
    that jotline looks for it."""
    fields = deb_fields(deb)
    check(fields["Package"] == "jotline-postgresql",
          f"jotline-postgresql: Package is {fields['Package']!r}")
    check(fields["Version"] == version,
          f"jotline-postgresql: Version {fields['Version']!r}, jotline's is {version!r}")
    check(fields["Maintainer"] == "jotline developers",
          f"jotline-postgresql: Maintainer is {fields['Maintainer']!r}")
    check(re.search(r"(^|, )jotline \(= " + re.escape(version) + r"\)(,|$)", fields["Depends"]),
          f"jotline-postgresql does not depend on jotline (= {version}): {fields['Depends']!r}")
    depends = package_names(fields["Depends"])
    check("libpq5" in depends, f"jotline-postgresql does not depend on libpq5: {fields['Depends']!r}")
    check(not [d for d in depends if d.endswith("-dev")],
          f"jotline-postgresql depends on a -dev package: {fields['Depends']!r}")

    contents = run(["dpkg-deb", "-c", str(deb)]).stdout.decode()
    files = sorted(line.split()[-1] for line in contents.splitlines() if not line.endswith("/"))
    check(files == ["./usr/" + SERVER_PROGRAM],
          f"jotline-postgresql holds {files}, not just usr/{SERVER_PROGRAM}")
    result = run(["dpkg", "-x", str(deb), str(root)])
    if check(result.returncode == 0, f"dpkg -x jotline-postgresql failed: {result.stderr.decode()}"):
        check_server_program(root / "usr", root / "usr/bin", "jotline-postgresql")


def package(build_dir, static, server):
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        out = scratch / "out"
        result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                      "-B", str(out)])
        if not check(result.returncode == 0,
                     f"cpack failed:\n{result.stdout.decode()}{result.stderr.decode()}"):
            return
        debs = sorted(out.glob("jotline_*.deb"))
        server_debs = sorted(out.glob("jotline-postgresql_*.deb"))
        tgzs = sorted(out.glob("jotline-*.tar.gz"))
        check(len(debs) == 1, f"expected one .deb, found {debs} (it needs dpkg-shlibdeps and file)")
        check(len(server_debs) == (1 if server else 0),
              f"expected {1 if server else 0} jotline-postgresql .deb, found {server_debs}")
        check(len(tgzs) == 1, f"expected one .tar.gz, found {tgzs}")

        if debs:
            deb = str(debs[0])
            fields = deb_fields(deb)
            check(fields["Package"] == "jotline", f"Package is {fields['Package']!r}")
            check(fields["Maintainer"] == "jotline developers",
                  f"Maintainer is {fields['Maintainer']!r}")
            check(fields["Section"] == "devel", f"Section is {fields['Section']!r}")
            depends = package_names(fields["Depends"])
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
            # The server client library comes with jotline-postgresql only.
            check("libpq5" not in depends, f"jotline depends on libpq5: {fields['Depends']!r}")

            root = scratch / "root"
            result = run(["dpkg", "-x", deb, str(root)])
            if check(result.returncode == 0, f"dpkg -x failed: {result.stderr.decode()}"):
                check_layout(root, DEB_LAYOUT, ".deb")
                check(not (root / "usr/share/zsh/site-functions").exists(),
                      ".deb still has usr/share/zsh/site-functions")
                check(not (root / "usr/libexec").exists(), "jotline .deb has usr/libexec")
                run_packaged_binary(str(root / "usr/bin/jotline"), scratch)
                if server_debs:
                    check_server_deb(server_debs[0], fields["Version"], root)

        if tgzs:
            with tarfile.open(tgzs[0]) as archive:
                names = set(archive.getnames())
            top = tgzs[0].name.removesuffix(".tar.gz")
            for path in LAYOUT + ([SERVER_PROGRAM] if server else []):
                check(f"{top}/{path}" in names, f".tar.gz: no {top}/{path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install", "package"])
    parser.add_argument("build_dir")
    parser.add_argument("--static", action="store_true")
    parser.add_argument("--server", action="store_true")
    args = parser.parse_args()
    if args.mode == "install":
        install(args.build_dir, args.server)
    else:
        package(args.build_dir, args.static, args.server)
    print(f"{args.mode}: {checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
