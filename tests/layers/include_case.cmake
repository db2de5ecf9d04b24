# One case of the layers' include rule: compiles a source of the single line
# `#include "HEADER"` with the include path INCLUDES (a library's, joined with '|') and
# passes when EXPECT is "found" and it compiles, or when EXPECT is "missing" and the
# compiler says that it cannot find exactly that header.
string(REPLACE "|" ";" includes "${INCLUDES}")
set(flags)
foreach(dir IN LISTS includes)
  list(APPEND flags "-I${dir}")
endforeach()
string(MAKE_C_IDENTIFIER "${HEADER}" name)
set(source "${WORK}/${LIBRARY}_${name}.cpp")
file(WRITE "${source}" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only ${flags} "${source}"
  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
if(EXPECT STREQUAL "found")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} should reach ${HEADER}, but:\n${errors}")
  endif()
elseif(EXPECT STREQUAL "missing")
  if(status EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} reaches ${HEADER}, a header of a layer it must not use")
  endif()
  string(FIND "${errors}" "${HEADER}: No such file or directory" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} with ${HEADER} fails for another reason:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is found or missing, not ${EXPECT}")
endif()
