# The wizard's dialog template for the code that emulates the dialog (platform/host/
# wizard_template.h) and the test that holds the built program to it: the DIALOGEX block
# of template UPDATER_WIZARD_TEMPLATE in updater.rc, read once, by the build, from the
# script the resource compiler builds the program from.
#
# wizard_template_statements(RC OUTPUT) writes OUTPUT with each statement of the block as
# RC_<KEYWORD>(<its arguments as the script writes them>), one a line: the header that
# includes it defines those macros, and the C++ compiler resolves the names of the
# arguments (resource_ids.h and the style names) as the resource compiler does. Only what
# the two read alike passes; anything else (an escape in a string, a statement over two
# lines, a block that is not there) stops the configuration with the line it concerns.
# The file is rewritten only when it changes, and a change of RC configures again.
function(wizard_template_statements rc output)
  file(READ "${rc}" script)
  string(REPLACE "\r\n" "\n" script "${script}")
  string(REGEX MATCH "\n[ \t]*UPDATER_WIZARD_TEMPLATE[ \t]+DIALOGEX[^\n]*" head "${script}")
  if(NOT head)
    message(FATAL_ERROR "${rc} has no DIALOGEX block UPDATER_WIZARD_TEMPLATE")
  endif()
  string(FIND "${script}" "${head}" at)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${script}" ${at} -1 rest)
  set(statements "")
  set(ended FALSE)
  while(NOT ended)
    string(FIND "${rest}" "\n" newline)
    if(newline EQUAL -1)
      message(FATAL_ERROR "${rc}: the DIALOGEX block UPDATER_WIZARD_TEMPLATE has no END")
    endif()
    string(SUBSTRING "${rest}" 0 ${newline} line)
    math(EXPR newline "${newline} + 1")
    string(SUBSTRING "${rest}" ${newline} -1 rest)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^//")
      continue()
    endif()
    if(line MATCHES "\\\\" OR line MATCHES "[^ \t,]\"\"" OR line MATCHES "\"\"[^ \t,]" OR
       line MATCHES "/[*/]")
      message(FATAL_ERROR "${rc}: a line of the wizard's template that its reader does not "
        "take (an escape or a comment in it): ${line}")
    endif()
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+DIALOGEX[ \t]+(.+)$")
      string(APPEND statements "RC_DIALOGEX(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})\n")
    elseif(line MATCHES "^(BEGIN|END)$")
      string(APPEND statements "RC_${CMAKE_MATCH_1}()\n")
      if(line STREQUAL "END")
        set(ended TRUE)
      endif()
    elseif(line MATCHES "^([A-Z][A-Z0-9_]*)[ \t]+([^ \t].*)$")
      string(APPEND statements "RC_${CMAKE_MATCH_1}(${CMAKE_MATCH_2})\n")
    else()
      message(FATAL_ERROR "${rc}: a line of the wizard's template that is no statement of "
        "its own (a statement is one line here): ${line}")
    endif()
  endwhile()
  set(text "// Made by resources/wizard_template.cmake from resources/updater.rc: the statements of\n")
  string(APPEND text "// the DIALOGEX block UPDATER_WIZARD_TEMPLATE, for platform/host/wizard_template.h.\n")
  string(APPEND text "${statements}")
  file(WRITE "${output}.new" "${text}")
  configure_file("${output}.new" "${output}" COPYONLY)
  file(REMOVE "${output}.new")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${rc}")
endfunction()
