# What `cmake --install` puts where, and the packages `make package` builds
# from the same rules: a .deb and a .tar.gz.
include(GNUInstallDirs)

install(TARGETS jotline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
    "jotline records short, structured journal entries about a software project\n(milestones, releases, deployments, migrations, decisions, blockers) and a small\ntodo list in one SQLite database per user. It reads JSON on standard input\nand writes JSON or Markdown, so that coding agents can drive it as easily as\npeople at a terminal.")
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
# SQLite, Abseil and utf8proc are linked in (JOTLINE_STATIC_DEPS), so the
# dependencies are what dpkg-shlibdeps finds in the binary: the C and C++
# runtimes, never a -dev package. With the option off it finds the shared
# runtime packages of the three instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian's zsh does not search /usr/share/zsh/site-functions, only
# /usr/local/share/zsh/site-functions and, for packages, vendor-completions.
# The install rules serve every prefix, so the .deb moves the function over
# in its staging tree before it is packed.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackDebLayout.cmake @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  set(_zsh "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/zsh")
  file(MAKE_DIRECTORY "${_zsh}/vendor-completions")
  file(RENAME "${_zsh}/site-functions/_jotline" "${_zsh}/vendor-completions/_jotline")
  file(REMOVE_RECURSE "${_zsh}/site-functions")
endif()
]])
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/CPackDebLayout.cmake)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/\\\\.cache/" "/__pycache__/" "~$")

include(CPack)
