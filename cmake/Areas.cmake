set(QVA_AREA_TARGETS "" CACHE INTERNAL "")

# A cold build (CI, a new machine: no compiler cache) pays mostly for parsing
# the same big headers again in every source. Two remedies, both on by default:
# batches of sources compiled as one (unity build), and precompiled headers.
option(QVA_UNITY "Compile the sources of each area and test folder in batches" ON)
# Eight sources per batch keep a batch's compiler under about 1 GB, so eight
# parallel jobs stay far below the machine's memory.
set(QVA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
option(QVA_PCH "Precompile the heavy, stable headers" ON)

# The headers that nearly every source parses. The areas share one
# precompiled header; the test folders share a second one that adds
# GoogleTest and GoogleMock.
set(QVA_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <utility> <vector>
  <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/type_index.hpp>
  <boost/utility/string_view.hpp> <fmt/format.h>)
set(QVA_TEST_PCH_HEADERS ${QVA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# GCC takes a precompiled header only where the macros it was built with are
# defined alike, so every area compiles with the usage requirements of all
# the outside libraries that any area names (the executables link them all
# anyway). qva_area_usage gathers them.
add_library(qva_area_usage INTERFACE)
target_include_directories(qva_area_usage INTERFACE ${CMAKE_SOURCE_DIR}/include)

# The owner of the areas' precompiled header: it compiles nothing else.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/pch.cpp
     CONTENT "// The areas' precompiled header is built with this empty source.\n")
add_library(qva_pch OBJECT ${CMAKE_BINARY_DIR}/generated/pch.cpp)
target_link_libraries(qva_pch PRIVATE qva_area_usage)
if(QVA_PCH)
  target_precompile_headers(qva_pch PRIVATE ${QVA_PCH_HEADERS})
endif()

# Batches the sources of <target> when QVA_UNITY is on. A source that cannot
# share a batch keeps the source property SKIP_UNITY_BUILD_INCLUSION.
function(qva_unity target)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${QVA_UNITY} UNITY_BUILD_BATCH_SIZE ${QVA_UNITY_BATCH})
endfunction()

# qva_area(<name> DEPS ...): the object library qva_<name> of src/<name>,
# sub-folders included, with the outside libraries it uses.
#
# Object libraries rather than static archives: nodes register themselves with
# the node factory through static objects, which a linker drops from an archive
# when nothing else references their file. Linking the objects keeps them, and
# the object model's folders may call each other freely.
function(qva_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp ${CMAKE_SOURCE_DIR}/src/${name}/*.c)
  if(NOT sources)
    return()
  endif()
  add_library(qva_${name} OBJECT ${sources})
  target_link_libraries(qva_area_usage INTERFACE ${A_DEPS})
  target_link_libraries(qva_${name} PUBLIC qva_area_usage ${A_DEPS})
  qva_unity(qva_${name})
  if(QVA_PCH)
    target_precompile_headers(qva_${name} REUSE_FROM qva_pch)
  endif()
  set(QVA_AREA_TARGETS ${QVA_AREA_TARGETS} qva_${name} CACHE INTERNAL "")
endfunction()

# Links every area's objects into an executable.
#
# The build time's library goes in by its file, not by its target: as a target
# it would hold back every object of the executable until the areas' objects,
# which the build time follows, are all compiled.
function(qva_link_areas target)
  target_link_libraries(${target} PRIVATE ${QVA_AREA_TARGETS} $<TARGET_FILE:qva_build_info>)
endfunction()

# The test folders' own code is assertions and fixtures: the program's code
# they call is in the areas, compiled as the program is. Optimising and
# describing it for a debugger cost about a third of a test source's compile
# (-O2 -g1 against -Og -g0), and the test folders are nearly half of a cold
# build. Failures name their file and line through the assertion macros.
# Debug and sanitizer builds keep their own flags.
set(QVA_TEST_FLAGS "-Og;-g0" CACHE STRING "Compile options of the test folders' sources")

# One GoogleTest binary per folder under tests/; tests/support holds helpers
# shared by all of them (temporary device roots, log capture).
function(qva_area_tests)
  include(GoogleTest)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(qva_test_support OBJECT ${support})
  target_include_directories(qva_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(qva_test_support PUBLIC qva_area_usage GTest::gtest GTest::gmock fmt::fmt Boost::boost OpenSSL::Crypto)
  qva_unity(qva_test_support)
  qva_test_flags(qva_test_support)
  if(QVA_PCH)
    target_precompile_headers(qva_test_support PRIVATE ${QVA_TEST_PCH_HEADERS})
  endif()
  target_compile_definitions(qva_test_support PUBLIC
    QVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QVA_BINARY_DIR="${CMAKE_BINARY_DIR}")

  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(dir ${dirs})
    get_filename_component(area ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR area STREQUAL "support")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    add_executable(test_${area} ${sources})
    qva_link_areas(test_${area})
    target_link_libraries(test_${area} PRIVATE qva_test_support GTest::gtest_main)
    qva_unity(test_${area})
    qva_test_flags(test_${area})
    if(QVA_PCH)
      target_precompile_headers(test_${area} REUSE_FROM qva_test_support)
    endif()
    # End-to-end tests start the real program, and the process-load monitor
    # finds the hogs stand-in beside the test binary.
    add_dependencies(test_${area} qva qva-hogs)
    # Suites whose name ends in "Slow" run for minutes: they get the label
    # "slow" (`ctest -LE slow` leaves them out of a quick run) and more time.
    # Suites whose name ends in "Exclusive" load the processor on purpose: they
    # run with no other test beside them, so that no timed test shares the
    # cores with their load.
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-*Slow.*:*Exclusive.*" PROPERTIES TIMEOUT 300)
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "*Slow.*" TEST_LIST test_${area}_slow_tests PROPERTIES TIMEOUT 1800 LABELS slow)
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "*Exclusive.*" TEST_LIST test_${area}_exclusive_tests PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  endforeach()
endfunction()

# The precompiled header of qva_test_support is built with these options too,
# so every test folder that reuses it must have them alike.
function(qva_test_flags target)
  if(NOT QVA_TSAN AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${target} PRIVATE ${QVA_TEST_FLAGS})
  endif()
endfunction()

# One Google Benchmark program per source under bench/.
function(qva_benchmarks)
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    qva_link_areas(bench_${name})
    target_link_libraries(bench_${name} PRIVATE benchmark::benchmark)
    # A benchmark needs symbols, not the areas' debug information: without
    # it a link takes a third of the time and the program a fifteenth of
    # the disk (five benchmarks would otherwise fill a gigabyte).
    target_link_options(bench_${name} PRIVATE -Wl,--strip-debug)
    target_compile_options(bench_${name} PRIVATE -g0)
    if(QVA_PCH)
      target_precompile_headers(bench_${name} REUSE_FROM qva_pch)
    endif()
  endforeach()
endfunction()
