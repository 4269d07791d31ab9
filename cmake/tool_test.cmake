# quillet_add_tool_test(NAME <name> TOOLS <var>... NEEDS <text> COMMAND <command>...
#                       [PROPERTIES <property> <value>...])
#
# Registers the test <name> running <command> when every variable in TOOLS
# (results of find_program) names a program. When one is missing, the test of
# that name says so instead, with NEEDS (the packages to install) in its text:
# it skips, and fails when QUILLET_REQUIRE_CHECKS is on (as in continuous
# integration), where a check that cannot run must not pass unseen.
# PROPERTIES are set on the real test only.
function(quillet_add_tool_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;NEEDS" "TOOLS;COMMAND;PROPERTIES")
  set(missing "")
  foreach(tool IN LISTS arg_TOOLS)
    if(NOT ${tool})
      # MANDOC_EXECUTABLE is mandoc, DPKG_DEB_EXECUTABLE dpkg-deb, CMAKE_READELF readelf.
      string(REGEX REPLACE "^CMAKE_|_EXECUTABLE$" "" name ${tool})
      string(TOLOWER ${name} name)
      string(REPLACE "_" "-" name ${name})
      list(APPEND missing ${name})
    endif()
  endforeach()
  if(NOT missing)
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
    if(arg_PROPERTIES)
      set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
    return()
  endif()
  list(JOIN missing ", " missing)
  set(why "not found: ${missing}; install ${arg_NEEDS}")
  if(QUILLET_REQUIRE_CHECKS)
    message(STATUS "${why}: test ${arg_NAME} will fail")
    add_test(NAME ${arg_NAME} COMMAND sh -c "echo \"$1\" >&2; exit 1" sh
                                      "cannot run, ${why}")
  else()
    message(STATUS "${why}: test ${arg_NAME} will skip")
    # The marker is GoogleTest's, so that one rule finds every skipped test.
    add_test(NAME ${arg_NAME} COMMAND sh -c "echo \"[  SKIPPED ] $1\"" sh "${why}")
    set_tests_properties(${arg_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endfunction()
