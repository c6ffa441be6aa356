"""Checks what `cmake --install` and the packages put where, and that the
packaged program runs.

  install BUILD_DIR [--server] [--serve]
      installs into a scratch prefix and checks the layout under it.
  package BUILD_DIR [--static] [--server] [--serve]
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

--serve says that the build has jotline-serve, the HTTP program. Then the
install and the .tar.gz hold it in libexec/jotline/ beside jotline-pg, with
the example systemd unit in share/doc/jotline/examples/, and both come in a
.deb of their own, jotline-serve, which depends on jotline and on the
shared libraries the program needs (libpq5, libssl3). In each layout,
jotline must hand a `token` run over to it (jotline alone cannot run one).
Where systemd-analyze is installed, it must accept the installed unit
without a warning.
"""

import argparse
import os
import pathlib
import re
import shutil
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
# jotline-serve and its example unit, below the prefix.
SERVE_PROGRAM = "libexec/jotline/jotline-serve"
SERVE_UNIT = "share/doc/jotline/examples/jotline-serve.service"
# The program the unit starts, as the .deb installs it.
UNIT_EXEC = "/usr/bin/jotline"
# A shared library jotline-serve may need, with the Debian package that
# must then be among the jotline-serve .deb's dependencies.
SERVE_LIBRARIES = {"libpq.so.5": "libpq5", "libssl.so.3": "libssl3", "libcrypto.so.3": "libssl3"}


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


def run_env(root):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(root), "TZ": "UTC"}


def check_serve_program(root, what):
    """jotline-serve under `root` runs on its own (it behaves as jotline does
    for every command but its own), the jotline in root/bin hands it a
    `token` run, and the example unit beside it is one that systemd
    accepts."""
    program = root / SERVE_PROGRAM
    if check(program.is_file() and os.access(program, os.X_OK),
             f"{what}: no executable {SERVE_PROGRAM}"):
        result = run([str(program), "--help"], env=run_env(root), timeout=60)
        check(result.returncode == 0 and result.stdout.startswith(b"Usage: jotline"),
              f"{what}: jotline-serve --help: exit {result.returncode}, "
              f"stdout {result.stdout[:80]!r}, stderr {result.stderr[:200]!r}")
        with tempfile.TemporaryDirectory() as scratch:
            journal = pathlib.Path(scratch) / "tokens.db"
            result = run([str(root / "bin/jotline"), "token", "list", "--db", str(journal)],
                         env=run_env(root), timeout=60)
            check(result.returncode == 0 and result.stdout == b"[]\n",
                  f"{what}: jotline token list was not handed to jotline-serve: "
                  f"exit {result.returncode}, stdout {result.stdout!r}, stderr {result.stderr!r}")
    if check((root / SERVE_UNIT).is_file(), f"{what}: no {SERVE_UNIT}"):
        check_unit(root / SERVE_UNIT, root / "bin/jotline", what)


def check_unit(unit, jotline, what):
    """systemd-analyze verify accepts the unit, started from the `jotline`
    just installed rather than /usr/bin/jotline (verify insists that the
    program exists). It exits 0 after mere warnings, such as an unknown or
    misspelt option, so a warning fails too."""
    text = unit.read_text()
    check(f"ExecStart={UNIT_EXEC} serve " in text,
          f"{what}: the unit does not start {UNIT_EXEC} serve")
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print(f"{what}: systemd-analyze is not installed; the unit is not verified")
        return
    with tempfile.TemporaryDirectory() as scratch:
        copy = pathlib.Path(scratch) / unit.name
        copy.write_text(text.replace(f"ExecStart={UNIT_EXEC} ", f"ExecStart={jotline} "))
        result = run([analyze, "verify", "--man=no", str(copy)], timeout=60)
        check(result.returncode == 0 and not result.stderr.strip(),
              f"{what}: systemd-analyze verify {unit.name}: exit {result.returncode}, "
              f"{result.stdout.decode()}{result.stderr.decode()}")


def install(build_dir, server, serve):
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
        if serve:
            check_serve_program(prefix, "cmake --install")
        else:
            check(not (prefix / SERVE_PROGRAM).exists(),
                  f"cmake --install: {SERVE_PROGRAM} in a build without it")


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


def check_serve_deb(deb, version, root, build_dir):
    """jotline-serve: jotline-serve and its example unit alone, depending on
    the same jotline and on the package of each shared library the program
    needs; extracted over the jotline package in `root`, it is where that
    jotline looks for it."""
    fields = deb_fields(deb)
    check(fields["Package"] == "jotline-serve", f"jotline-serve: Package is {fields['Package']!r}")
    check(fields["Version"] == version,
          f"jotline-serve: Version {fields['Version']!r}, jotline's is {version!r}")
    check(fields["Maintainer"] == "jotline developers",
          f"jotline-serve: Maintainer is {fields['Maintainer']!r}")
    check(re.search(r"(^|, )jotline \(= " + re.escape(version) + r"\)(,|$)", fields["Depends"]),
          f"jotline-serve does not depend on jotline (= {version}): {fields['Depends']!r}")
    depends = package_names(fields["Depends"])
    needed = run(["readelf", "-d", str(pathlib.Path(build_dir) / "jotline-serve")]).stdout.decode()
    for library, package_name in SERVE_LIBRARIES.items():
        if f"[{library}]" in needed:
            check(package_name in depends,
                  f"jotline-serve needs {library} but does not depend on {package_name}: "
                  f"{fields['Depends']!r}")
    check(not [d for d in depends if d.endswith("-dev")],
          f"jotline-serve depends on a -dev package: {fields['Depends']!r}")
    description = run(["dpkg-deb", "-f", str(deb), "Description"]).stdout.decode()
    check("/mcp" in description, f"jotline-serve: Description is {description!r}")

    contents = run(["dpkg-deb", "-c", str(deb)]).stdout.decode()
    files = sorted(line.split()[-1] for line in contents.splitlines() if not line.endswith("/"))
    check(files == sorted(["./usr/" + SERVE_PROGRAM, "./usr/" + SERVE_UNIT]),
          f"jotline-serve holds {files}, not just usr/{SERVE_PROGRAM} and usr/{SERVE_UNIT}")
    result = run(["dpkg", "-x", str(deb), str(root)])
    if check(result.returncode == 0, f"dpkg -x jotline-serve failed: {result.stderr.decode()}"):
        check_serve_program(root / "usr", "jotline-serve")


def package(build_dir, static, server, serve):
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
        serve_debs = sorted(out.glob("jotline-serve_*.deb"))
        tgzs = sorted(out.glob("jotline-*.tar.gz"))
        check(len(debs) == 1, f"expected one .deb, found {debs} (it needs dpkg-shlibdeps and file)")
        check(len(server_debs) == (1 if server else 0),
              f"expected {1 if server else 0} jotline-postgresql .deb, found {server_debs}")
        check(len(serve_debs) == (1 if serve else 0),
              f"expected {1 if serve else 0} jotline-serve .deb, found {serve_debs}")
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
            # The server client library comes with jotline-postgresql and
            # jotline-serve only, OpenSSL with jotline-serve only.
            check("libpq5" not in depends, f"jotline depends on libpq5: {fields['Depends']!r}")
            check("libssl3" not in depends, f"jotline depends on libssl3: {fields['Depends']!r}")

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
                if serve_debs:
                    check_serve_deb(serve_debs[0], fields["Version"], root, build_dir)

        if tgzs:
            with tarfile.open(tgzs[0]) as archive:
                names = set(archive.getnames())
            top = tgzs[0].name.removesuffix(".tar.gz")
            for path in (LAYOUT + ([SERVER_PROGRAM] if server else []) +
                         ([SERVE_PROGRAM, SERVE_UNIT] if serve else [])):
                check(f"{top}/{path}" in names, f".tar.gz: no {top}/{path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install", "package"])
    parser.add_argument("build_dir")
    parser.add_argument("--static", action="store_true")
    parser.add_argument("--server", action="store_true")
    parser.add_argument("--serve", action="store_true")
    args = parser.parse_args()
    if args.mode == "install":
        install(args.build_dir, args.server, args.serve)
    else:
        package(args.build_dir, args.static, args.server, args.serve)
    print(f"{args.mode}: {checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
