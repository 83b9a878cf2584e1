# The build time is a constant of the build: the minute in which the program's
# objects were last compiled. The generated source is rewritten only when one
# of those objects changed, so a `make` with nothing to do links nothing, and
# the file's text changes only with the minute, so ccache is not defeated.
#
# qva_build_info(): call once every area (and qva_main) exists; the library
# qva_build_info holds the constant and qva_link_areas links it.
function(qva_build_info)
  set(out ${CMAKE_BINARY_DIR}/generated/build_time.cpp)
  set(objects "")
  foreach(target ${QVA_AREA_TARGETS} qva_main)
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildTime.cmake
    DEPENDS ${objects} ${CMAKE_SOURCE_DIR}/cmake/WriteBuildTime.cmake
    COMMENT "Build time")
  add_library(qva_build_info STATIC ${out})
  # One file: nothing to batch, and no precompiled header worth its cost.
  set_target_properties(qva_build_info PROPERTIES UNITY_BUILD OFF)
endfunction()
