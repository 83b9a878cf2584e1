# Writes the commit of the checkout (hash, author, e-mail) and the commit-URL
# template to OUT; the file is rewritten only when its text changes, so a
# build on the same commit compiles nothing. Outside a git checkout (a source
# archive) the commit reads as forty zeros with an unknown author.
set(hash "0000000000000000000000000000000000000000")
set(author "unknown")
set(email "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE} log -1 --format=%H%n%an%n%ae
                  OUTPUT_VARIABLE out RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0 AND out)
    string(REPLACE "\n" ";" parts "${out}")
    list(LENGTH parts count)
    if(count GREATER_EQUAL 3)
      list(GET parts 0 hash)
      list(GET parts 1 author)
      list(GET parts 2 email)
    endif()
  endif()
endif()
# Quotes and backslashes cannot end the C++ literals early.
foreach(var author email URL_TEMPLATE)
  string(REPLACE "\\" "\\\\" ${var} "${${var}}")
  string(REPLACE "\"" "\\\"" ${var} "${${var}}")
endforeach()
set(text "// Generated at build time.\nnamespace build_info {\nextern const char* const commit_hash = \"${hash}\";\nextern const char* const commit_author = \"${author}\";\nextern const char* const commit_email = \"${email}\";\nextern const char* const commit_url_template = \"${URL_TEMPLATE}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
