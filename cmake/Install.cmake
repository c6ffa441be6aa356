# What `cmake --install` puts where, and the packages `make package` builds
# from the same rules: the .deb packages jotline, jotline-postgresql when
# jotline-pg is built and jotline-serve when jotline-serve is, and one
# .tar.gz that holds them all.
include(GNUInstallDirs)

# Everything but jotline-pg and jotline-serve (with its example unit) is the
# component `jotline`.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME jotline)

install(TARGETS jotline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# jotline hands a run that names a server journal to jotline-pg, which it
# looks for beside itself and then in ../libexec/jotline/ relative to its own
# directory (src/cli/server_handoff.cc). The install directories must keep
# that relation, or the installed jotline would not find the program.
if(TARGET jotline-pg)
  cmake_path(APPEND CMAKE_INSTALL_BINDIR ".." "libexec" OUTPUT_VARIABLE _jot_expected_libexec)
  cmake_path(NORMAL_PATH _jot_expected_libexec)
  cmake_path(NORMAL_PATH CMAKE_INSTALL_LIBEXECDIR OUTPUT_VARIABLE _jot_libexec)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR NOT _jot_libexec STREQUAL _jot_expected_libexec)
    message(FATAL_ERROR
      "jotline finds jotline-pg in ../libexec/jotline/ relative to its own directory, so "
      "CMAKE_INSTALL_LIBEXECDIR (${CMAKE_INSTALL_LIBEXECDIR}) must be ${_jot_expected_libexec} "
      "for CMAKE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR}; or configure with -DJOTLINE_SERVER=OFF")
  endif()
  install(TARGETS jotline-pg RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/jotline
          COMPONENT postgresql)
endif()
# jotline hands `serve` and `token` runs to jotline-serve, found the same way
# as jotline-pg (jotline-serve is only built with jotline-pg, so the check
# above holds for it too). The unit is an example for the administrator to
# copy, so it goes with the documentation and is enabled nowhere.
if(TARGET jotline-serve)
  install(TARGETS jotline-serve RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/jotline
          COMPONENT serve)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/jotline-serve.service
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jotline/examples COMPONENT serve)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/jotline.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions go where each shell looks for completions that packages
# ship: bash-completion loads completions/<command> on first use, zsh takes
# _<command> from its function path and fish reads vendor_completions.d.
install(FILES ${PROJECT_SOURCE_DIR}/completions/jotline.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME jotline)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_jotline
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/jotline.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The JSON Schemas of what the program reads and writes, for callers that
# check their input or our output.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/schema/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/jotline/schema FILES_MATCHING PATTERN "*.schema.json")

set(CPACK_PACKAGE_NAME jotline)
set(CPACK_PACKAGE_VENDOR "jotline developers")
set(CPACK_PACKAGE_CONTACT "jotline developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line development journal for coding agents and people")
set(CPACK_PACKAGE_DESCRIPTION
    "jotline records short, structured journal entries about a software project\n(milestones, releases, deployments, migrations, decisions, blockers) and a small\ntodo list in one SQLite database per user (or, with jotline-postgresql, on a\nPostgreSQL server shared by a team). It reads JSON on standard input and\nwrites JSON or Markdown, so that coding agents can drive it as easily as\npeople at a terminal.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "TGZ")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Without these two CPack would write a .deb that declares no dependencies
  # at all, so it is left out instead.
  find_program(JOTLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(JOTLINE_FILE_UTILITY file)
  if(JOTLINE_DPKG_SHLIBDEPS AND JOTLINE_FILE_UTILITY)
    list(PREPEND CPACK_GENERATOR DEB)
  else()
    message(WARNING "dpkg-shlibdeps (dpkg-dev) or file is missing: `make package` builds no .deb")
  endif()
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "jotline developers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# One .deb per component. jotline-pg needs libpq5, and through it the
# OpenSSL, Kerberos and LDAP libraries; someone who keeps local journals needs
# none of them, and in a package of its own jotline-pg leaves the jotline
# package without a single dependency. jotline-postgresql holds only
# jotline-pg and requires the jotline of the same version, the program that
# hands runs to it. jotline-serve likewise holds jotline-serve and its example
# unit and requires the same jotline; it needs libpq5 and OpenSSL (libssl3),
# which neither of the others does. The .tar.gz stays one archive with all.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL jotline)
set(CPACK_DEBIAN_JOTLINE_PACKAGE_NAME jotline)
# CPack puts CPACK_PACKAGE_DESCRIPTION_SUMMARY on the first line of each
# package's description, before the component's own text.
set(CPACK_COMPONENT_JOTLINE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(TARGET jotline-pg)
  list(APPEND CPACK_COMPONENTS_ALL postgresql)
  set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_NAME jotline-postgresql)
  set(CPACK_COMPONENT_POSTGRESQL_DEPENDS jotline)
  set(CPACK_COMPONENT_POSTGRESQL_DESCRIPTION
      "PostgreSQL server journals for jotline: jotline-pg, to which jotline hands\nevery run whose --db or JOTLINE_DB is a postgresql:// URI, so that a team\nand its agents can share one journal on a PostgreSQL server. Without this\npackage jotline works on local journal files only.")
endif()
if(TARGET jotline-serve)
  list(APPEND CPACK_COMPONENTS_ALL serve)
  set(CPACK_DEBIAN_SERVE_PACKAGE_NAME jotline-serve)
  set(CPACK_COMPONENT_SERVE_DEPENDS jotline)
  set(CPACK_COMPONENT_SERVE_DESCRIPTION
      "A team journal over HTTPS for jotline: jotline-serve, to which jotline hands\nevery run of its serve and token commands. It serves one journal (a local\nfile or a PostgreSQL journal) behind one HTTP or HTTPS endpoint: MCP over\nStreamable HTTP at /mcp for agents and the report page at / for people,\neach with an access token. An example systemd unit is in\n/usr/share/doc/jotline/examples/.")
endif()
# SQLite, Abseil and utf8proc are linked in (JOTLINE_STATIC_DEPS), so the
# dependencies are what dpkg-shlibdeps finds in the binary: the C and C++
# runtimes (none at all for a fully static jotline), never a -dev package.
# With the option off it finds the shared runtime packages of the three
# instead. For jotline-postgresql it finds libpq5 and the C library; for
# jotline-serve, libpq5, libssl3 and the C library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's zsh does not search /usr/share/zsh/site-functions, only
# /usr/local/share/zsh/site-functions and, for packages, vendor-completions.
# The install rules serve every prefix, so the .deb moves the function over
# in its staging tree before it is packed (the jotline component's: each
# component is staged in a directory of its own).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackDebLayout.cmake @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_zsh "${CPACK_TEMPORARY_DIRECTORY}/jotline${CPACK_PACKAGING_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/zsh")
  file(MAKE_DIRECTORY "${_zsh}/vendor-completions")
  file(RENAME "${_zsh}/site-functions/_jotline" "${_zsh}/vendor-completions/_jotline")
  file(REMOVE_RECURSE "${_zsh}/site-functions")
endif()
]])
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/CPackDebLayout.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/" "/__pycache__/" "~$")

include(CPack)
