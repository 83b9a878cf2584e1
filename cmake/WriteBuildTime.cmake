# Writes the build time (the current minute, or SOURCE_DATE_EPOCH's) to OUT.
# The build runs this only when the program's objects changed; the text stays
# the same within a minute, which lets ccache serve its object.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(now $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP now "%s" UTC)
endif()
math(EXPR minute "${now} / 60 * 60")
set(text "// Generated at build time.\n#include <cstdint>\nnamespace xtime { extern const std::int64_t build_time_s = ${minute}; }\n")
file(WRITE ${OUT} "${text}")
