# The build time is a constant of the build: the minute in which the program's
# objects were last compiled. The generated source is rewritten only when one
# of those objects changed, so a `make` with nothing to do links nothing, and
# the file's text changes only with the minute, so ccache is not defeated.
#
# qva_build_info(): call once every area (and qva_main) exists; the library
# qva_build_info holds the constant and qva_link_areas links it.
#
# The commit of the checkout is a constant of the build too: a step of every
# build writes it (generated/build_commit.cpp, rewritten only when it changed),
# with the commit-URL template of the code-hosting service, a build setting.
set(QVA_COMMIT_URL_TEMPLATE "https://git.qva.local/qva/commit/{}" CACHE STRING
    "Commit URL of the code-hosting service; {} stands for the commit hash")

function(qva_build_info)
  set(commit ${CMAKE_BINARY_DIR}/generated/build_commit.cpp)
  add_custom_target(qva_commit_info
    COMMAND ${CMAKE_COMMAND} -DOUT=${commit} -DSOURCE=${CMAKE_SOURCE_DIR}
            -DURL_TEMPLATE=${QVA_COMMIT_URL_TEMPLATE} -P ${CMAKE_SOURCE_DIR}/cmake/WriteCommitInfo.cmake
    BYPRODUCTS ${commit}
    COMMENT "Commit information")
  set(out ${CMAKE_BINARY_DIR}/generated/build_time.cpp)
  set(objects "")
  foreach(target ${QVA_AREA_TARGETS} qva_main)
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildTime.cmake
    DEPENDS ${objects} ${CMAKE_SOURCE_DIR}/cmake/WriteBuildTime.cmake
    COMMENT "Build time")
  add_library(qva_build_info STATIC ${out} ${commit})
  add_dependencies(qva_build_info qva_commit_info)
  # One file: nothing to batch, and no precompiled header worth its cost.
  set_target_properties(qva_build_info PROPERTIES UNITY_BUILD OFF)
endfunction()
