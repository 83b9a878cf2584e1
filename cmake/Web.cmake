# The browser application under web/: custom elements and the live-data client,
# bundled by its npm build (esbuild) into ${CMAKE_BINARY_DIR}/web, the folder
# that is installed as the device's "/root/web". Its npm packages are installed
# by scripts/install-deps.sh (`npm ci`); the build downloads nothing.
find_program(NODE_PROGRAM node REQUIRED)
set(QVA_WEB_SOURCE ${CMAKE_SOURCE_DIR}/web)
set(QVA_WEB_DIR ${CMAKE_BINARY_DIR}/web)
if(NOT EXISTS ${QVA_WEB_SOURCE}/node_modules/esbuild)
  message(FATAL_ERROR "web/node_modules is missing: run scripts/install-deps.sh (or make deps)")
endif()

file(GLOB_RECURSE qva_web_sources CONFIGURE_DEPENDS ${QVA_WEB_SOURCE}/src/* ${QVA_WEB_SOURCE}/static/*)
set(qva_web_outputs)
foreach(name main.js.gz inline.js.gz 3d.js.gz style.css.gz index.html manifest.json logo.svg favicon.ico)
  list(APPEND qva_web_outputs ${QVA_WEB_DIR}/${name})
endforeach()
add_custom_command(
  OUTPUT ${qva_web_outputs}
  COMMAND ${NODE_PROGRAM} build.mjs ${QVA_WEB_DIR}
  WORKING_DIRECTORY ${QVA_WEB_SOURCE}
  DEPENDS ${qva_web_sources} ${QVA_WEB_SOURCE}/build.mjs ${QVA_WEB_SOURCE}/favicon.mjs ${QVA_WEB_SOURCE}/package-lock.json
  COMMENT "Building the browser application"
  VERBATIM)
add_custom_target(qva_browser_app ALL DEPENDS ${qva_web_outputs})

# The JavaScript units under node's own test runner, and the pages end to end:
# the built program on loopback with the built application, in headless
# Chromium driven by playwright-core (a node page's picture is left in the
# build folder).
function(qva_web_tests)
  file(GLOB units CONFIGURE_DEPENDS ${QVA_WEB_SOURCE}/test/unit/*.test.mjs)
  if(units)
    add_test(NAME web.unit COMMAND ${NODE_PROGRAM} --test ${units} WORKING_DIRECTORY ${QVA_WEB_SOURCE})
  endif()
  file(GLOB ends CONFIGURE_DEPENDS ${QVA_WEB_SOURCE}/test/e2e/*.test.mjs)
  if(ends)
    add_test(NAME web.e2e COMMAND ${NODE_PROGRAM} --test ${ends} WORKING_DIRECTORY ${QVA_WEB_SOURCE})
    set_tests_properties(web.e2e PROPERTIES TIMEOUT 300 ENVIRONMENT
      "QVA_PROGRAM=$<TARGET_FILE:qva>;QVA_WEB_DIR=${QVA_WEB_DIR};QVA_SCREENSHOT=${CMAKE_BINARY_DIR}/web-node-page.png")
  endif()
endfunction()
