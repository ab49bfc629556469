# The helpers tests, fuzzers and benchmarks share, from tests/support, in
# two static libraries over the program's layers:
#   <prefix>_support       scratch directories and snapshots, the five files'
#                          old and converted bytes, the in-memory console and
#                          the key-wait recorder over it, the pseudo-terminal
#                          runner, /proc readings; no GoogleTest, so that the
#                          fuzzers and the benchmarks link it as well
#   <prefix>_test_support  the part that needs GoogleTest: comparisons as
#                          AssertionResults, test fixtures
# Their headers are included as "support/<name>.h".
get_filename_component(TIRVEN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TIRVEN_SUPPORT_DIR ${TIRVEN_ROOT}/tests/support)
# The sources of the GoogleTest part; every other source there is the first.
set(TIRVEN_SUPPORT_GTEST_SOURCES
    ${TIRVEN_SUPPORT_DIR}/file_checks.cpp
    ${TIRVEN_SUPPORT_DIR}/json_report.cpp
    ${TIRVEN_SUPPORT_DIR}/ui_fixture.cpp)
# The tests' own code, in the RelWithDebInfo build, is optimised with -Og
# in place of -O2 and carries line tables (-g1: functions and lines in a
# backtrace, no variables) in place of full debugging information: it
# compiles in less than half the time and still runs fast enough. The
# program's code, which the tests run, keeps -O2 -g.
set(TIRVEN_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-Og$<SEMICOLON>-g1>)

# tirven_add_support(<prefix> <program>): <prefix>_support over the
# program's top layer `program` (tirven_update, or the fuzzers' own build of
# it).
function(tirven_add_support prefix program)
  file(GLOB sources CONFIGURE_DEPENDS ${TIRVEN_SUPPORT_DIR}/*.cpp)
  list(REMOVE_ITEM sources ${TIRVEN_SUPPORT_GTEST_SOURCES})
  add_library(${prefix}_support STATIC ${sources})
  target_compile_options(${prefix}_support PRIVATE ${TIRVEN_TEST_CODE_OPTIONS})
  target_link_libraries(${prefix}_support PUBLIC ${program})
  target_include_directories(${prefix}_support PUBLIC ${TIRVEN_ROOT}/tests)
endfunction()

# tirven_add_test_support(<prefix>): <prefix>_test_support over
# <prefix>_support and GoogleTest, which must have been found. It holds the
# precompiled header of GoogleTest and the standard headers the tests use
# most, which the test programs take with REUSE_FROM: the compile options
# and definitions that reach a header in it must be the same there.
function(tirven_add_test_support prefix)
  add_library(${prefix}_test_support STATIC ${TIRVEN_SUPPORT_GTEST_SOURCES})
  target_link_libraries(${prefix}_test_support PUBLIC ${prefix}_support GTest::gtest)
  target_compile_options(${prefix}_test_support PRIVATE ${TIRVEN_TEST_CODE_OPTIONS})
  target_precompile_headers(${prefix}_test_support PRIVATE
    <gtest/gtest.h>
    <algorithm> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <sstream> <string> <thread> <vector>)
endfunction()
