# The platform seam: a folder's *_posix.cpp or *_windows.cpp, picked by target.
if(WIN32)
  set(ORVANE_OTHER_PLATFORM posix)
else()
  set(ORVANE_OTHER_PLATFORM windows)
endif()

# One precompiled header per tree, nlohmann's JSON and the common standard
# headers, parsed once instead of once per file; the compile flags are the
# same everywhere in a tree, so every target reuses it. gtest and gmock stay
# out: measured, a header with them made the test files slower to build (a
# 170 MB header to load), while this one saves about a fifth to a third.
function(orvane_pch_target)
  if(NOT ORVANE_PCH)
    return()
  endif()
  add_library(orvane_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(orvane_pch PUBLIC Threads::Threads)
  target_precompile_headers(orvane_pch PRIVATE <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional>
                            <string> <string_view> <vector> <nlohmann/json.hpp>)
endfunction()

function(orvane_use_pch target)
  if(ORVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM orvane_pch)
  endif()
endfunction()

# Registers a GoogleTest program with CTest under the label kind: each case
# on its own here; under the cross-compiling emulator, where each start costs
# seconds and CMake cannot run the program to list its cases, the program
# once as one test.
function(orvane_add_gtest exe kind)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${exe} COMMAND ${exe} --gtest_brief=1)
    set_tests_properties(${exe} PROPERTIES LABELS ${kind} TIMEOUT 600)
  else()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES LABELS ${kind} TIMEOUT 300)
  endif()
endfunction()

# orvane_package(<name> [DEPS pkg...] [LIBS lib...] [TEST_LIBS lib...]
#                [UNITY_SKIP file...])
#
# One static library per folder: every .cpp but *_test.cpp, *_fuzz.cpp and the
# other platform's files (*_windows.cpp on Linux, *_posix.cpp on Windows).
# Tests: *_test.cpp go into <name>_test, *_concurrency_test.cpp into
# <name>_concurrency_test (label "concurrency"); *_windows_test.cpp build only
# for Windows and *_posix_test.cpp only for Linux.
# Fuzz targets *_fuzz.cpp run their seed corpus (testdata/fuzz/<target>/) as a
# normal test, and build as libFuzzer programs too with ORVANE_FUZZ.
# UNITY_SKIP names files (library or test) that build on their own in a unity
# build, as their file-local names clash with another file's.
function(orvane_package name)
  cmake_parse_arguments(P "" "" "DEPS;LIBS;TEST_LIBS;UNITY_SKIP" ${ARGN})
  if(P_UNITY_SKIP)
    set_source_files_properties(${P_UNITY_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set(target orvane_${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|${ORVANE_OTHER_PLATFORM})\\.cpp$")
  set(deps "")
  foreach(d ${P_DEPS})
    list(APPEND deps orvane_${d})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    orvane_use_pch(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps} ${P_LIBS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps} ${P_LIBS} Threads::Threads)
  endif()

  if(ORVANE_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_compile_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fname} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${fname} PRIVATE ${target})
    endforeach()
  endif()
  if(NOT ORVANE_TESTS)
    return()
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER tests EXCLUDE REGEX "_${ORVANE_OTHER_PLATFORM}_(concurrency_)?test\\.cpp$")
  set(ctests ${tests})
  list(FILTER ctests INCLUDE REGEX "_concurrency_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_concurrency_test\\.cpp$")
  set(kinds "")
  if(tests)
    list(APPEND kinds unit)
  endif()
  if(ctests)
    list(APPEND kinds concurrency)
  endif()
  foreach(kind ${kinds})
    if(kind STREQUAL "unit")
      set(exe ${name}_test)
      set(files ${tests})
    else()
      set(exe ${name}_concurrency_test)
      set(files ${ctests})
    endif()
    add_executable(${exe} ${files})
    orvane_use_pch(${exe})
    # g++ 12 at -O2 warns of out-of-bounds copies inside std::string when a
    # test's literal strings are inlined into a table (a false positive of
    # that compiler); the sanitizer runs check these files for real.
    target_compile_options(${exe} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>)
    target_link_libraries(${exe} PRIVATE ${target} ${P_TEST_LIBS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              ORVANE_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    orvane_add_gtest(${exe} ${kind})
  endforeach()

  # Fuzz targets: the seed corpus runs as an ordinary test.
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(f ${fuzzers})
    get_filename_component(fname ${f} NAME_WE)
    add_executable(${fname}_seeds ${f} ${PROJECT_SOURCE_DIR}/cmake/fuzz_seed_main.cpp)
    orvane_use_pch(${fname}_seeds)
    target_link_libraries(${fname}_seeds PRIVATE ${target})
    add_test(NAME ${fname}.seeds COMMAND ${fname}_seeds ${CMAKE_CURRENT_SOURCE_DIR}/testdata/fuzz/${fname})
    set_tests_properties(${fname}.seeds PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
endfunction()
