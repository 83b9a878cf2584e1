set(QVA_AREA_TARGETS "" CACHE INTERNAL "")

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
  target_include_directories(qva_${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(qva_${name} PUBLIC ${A_DEPS})
  set(QVA_AREA_TARGETS ${QVA_AREA_TARGETS} qva_${name} CACHE INTERNAL "")
endfunction()

# Links every area's objects into an executable.
function(qva_link_areas target)
  target_link_libraries(${target} PRIVATE ${QVA_AREA_TARGETS})
endfunction()

# One GoogleTest binary per folder under tests/; tests/support holds helpers
# shared by all of them (temporary device roots, log capture).
function(qva_area_tests)
  include(GoogleTest)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(qva_test_support OBJECT ${support})
  target_include_directories(qva_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(qva_test_support PUBLIC GTest::gtest GTest::gmock fmt::fmt Boost::boost OpenSSL::Crypto)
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
    # End-to-end tests start the real program.
    add_dependencies(test_${area} qva)
    gtest_discover_tests(test_${area} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endforeach()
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
  endforeach()
endfunction()
