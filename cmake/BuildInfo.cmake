# The build time is a constant of the build. It is written to a generated
# source at every build, but the file only changes when the minute changes,
# so ccache and incremental builds are not defeated.
set(QVA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(qva_build_time ALL
  COMMAND ${CMAKE_COMMAND} -DOUT=${QVA_GENERATED_DIR}/build_time.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildTime.cmake
  BYPRODUCTS ${QVA_GENERATED_DIR}/build_time.cpp
  COMMENT "Build time")
add_library(qva_build_info STATIC ${QVA_GENERATED_DIR}/build_time.cpp)
add_dependencies(qva_build_info qva_build_time)
