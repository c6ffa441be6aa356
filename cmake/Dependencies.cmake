# Finds SQLite, Abseil and utf8proc through pkg-config and exposes them as the
# interface target jot_deps. Every run of jotline is a fresh process, so by
# default the three are linked from their static archives: loading a dozen
# shared objects at start-up costs more than the whole database work.
find_package(PkgConfig REQUIRED)
set(_jot_pc_modules
  absl_status absl_statusor absl_strings absl_str_format absl_time sqlite3 libutf8proc)
pkg_check_modules(JOT_PC REQUIRED ${_jot_pc_modules})

add_library(jot_deps INTERFACE)
target_include_directories(jot_deps SYSTEM INTERFACE ${JOT_PC_INCLUDE_DIRS})
target_compile_options(jot_deps INTERFACE ${JOT_PC_CFLAGS_OTHER})

if(JOTLINE_STATIC_DEPS)
  set(_jot_libs "")
  foreach(_name IN LISTS JOT_PC_STATIC_LIBRARIES)
    if(_name MATCHES "^(absl_.*|sqlite3|utf8proc)$")
      find_library(_jot_archive_${_name} NAMES lib${_name}.a
                   HINTS ${JOT_PC_STATIC_LIBRARY_DIRS} REQUIRED)
      list(APPEND _jot_libs "${_jot_archive_${_name}}")
    else()
      list(APPEND _jot_libs "${_name}")
    endif()
  endforeach()
  target_link_libraries(jot_deps INTERFACE ${_jot_libs})
else()
  target_link_directories(jot_deps INTERFACE ${JOT_PC_LIBRARY_DIRS})
  target_link_libraries(jot_deps INTERFACE ${JOT_PC_LIBRARIES})
endif()

# A report renders Markdown on a thread of its own.
find_package(Threads REQUIRED)

# cmark-gfm renders the Markdown of a report page (libcmark-gfm-dev and
# libcmark-gfm-extensions-dev). Debian ships both as static archives too, so
# the static jotline carries them like the others.
pkg_check_modules(JOT_CMARK REQUIRED libcmark-gfm)
add_library(jot_cmark INTERFACE)
target_include_directories(jot_cmark SYSTEM INTERFACE ${JOT_CMARK_INCLUDE_DIRS})
if(JOTLINE_STATIC_DEPS)
  # The extensions call into the core library, so they come first.
  foreach(_name cmark-gfm-extensions cmark-gfm)
    find_library(_jot_archive_${_name} NAMES lib${_name}.a
                 HINTS ${JOT_CMARK_LIBRARY_DIRS} REQUIRED)
    target_link_libraries(jot_cmark INTERFACE "${_jot_archive_${_name}}")
  endforeach()
  target_compile_definitions(jot_cmark INTERFACE CMARK_GFM_STATIC_DEFINE
                             CMARK_GFM_EXTENSIONS_STATIC_DEFINE)
else()
  target_link_directories(jot_cmark INTERFACE ${JOT_CMARK_LIBRARY_DIRS})
  target_link_libraries(jot_cmark INTERFACE cmark-gfm-extensions cmark-gfm)
endif()

if(JOTLINE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()

# libpq, for the server backend only. It is a shared library on purpose: the
# server backend lives in its own program (jotline-pg) so that jotline itself
# stays a static program that loads nothing at start-up.
option(JOTLINE_SERVER "Build jotline-pg, the PostgreSQL backend" ON)
if(JOTLINE_SERVER AND NOT TARGET jot::libpq)
  pkg_check_modules(JOT_LIBPQ IMPORTED_TARGET GLOBAL libpq)
  if(JOT_LIBPQ_FOUND)
    add_library(jot::libpq ALIAS PkgConfig::JOT_LIBPQ)
  else()
    message(WARNING "libpq (libpq-dev) not found: jotline-pg, the server backend, is not built")
    set(JOTLINE_SERVER OFF)
  endif()
endif()

# Boost.Beast and Boost.Asio (header-only; Debian's libboost1.81-dev, not the
# default 1.74) and OpenSSL, for jotline-serve only: HTTP, TLS and the
# digests of access tokens. Like libpq they stay out of jotline, whose
# start-up they would lengthen; jotline hands `serve` and `token` runs to
# jotline-serve.
option(JOTLINE_HTTP "Build jotline-serve, the journal over HTTP and HTTPS" ON)
if(JOTLINE_HTTP AND NOT JOTLINE_SERVER)
  message(WARNING "jotline-serve needs the server backend (libpq): it is not built")
  set(JOTLINE_HTTP OFF)
endif()
if(JOTLINE_HTTP)
  find_package(Boost 1.81 CONFIG COMPONENTS headers)
  find_package(OpenSSL 3)
  if(Boost_FOUND AND OpenSSL_FOUND)
    add_library(jot_http_deps INTERFACE)
    target_link_libraries(jot_http_deps INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto
                          Threads::Threads)
    # Asio without its deprecated interfaces. (Beast 1.81's string_view is
    # boost::core::string_view, which converts to and from std::string_view
    # by itself; its old switch for that only prints a deprecation note.)
    target_compile_definitions(jot_http_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)
  else()
    message(WARNING "Boost 1.81 (libboost1.81-dev) or OpenSSL (libssl-dev) not found: "
                    "jotline-serve is not built")
    set(JOTLINE_HTTP OFF)
  endif()
endif()
