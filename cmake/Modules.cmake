# jot_module(NAME SOURCES ... TESTS ... DEPS ... TEST_DEPS ...): a static
# library of one module and, when tests are on, NAME_test with its tests
# registered in CTest; TEST_DEPS are what the tests need beyond the module
# (a concrete backend under a module that only knows the store interface).
function(jot_module name)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;DEPS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS} jot_deps)
  if(JOTLINE_TESTS AND M_TESTS)
    add_executable(${name}_test ${M_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} jot_test_support
                          GTest::gtest_main)
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
                         PROPERTIES ENVIRONMENT "JOTLINE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS unit)
  endif()
endfunction()
