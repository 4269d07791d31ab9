# cmake -DSOURCE_DIR=<dir> -P layers_check.cmake
#
# Checks the arrangement of the program's source tree SOURCE_DIR (src/):
# every unit lies in the folder of its layer, and includes only units of its
# own layer or of the layers below it, by their folder ("lines/lines.hpp");
# no file is over 300 lines. The layers, top first:
#   cli       the command line and the operations of quillet
#   daemon    quilletd, beside cli: neither includes the other
#   file      the password file on disk
#   lines     the file's lines and entries
#   password  passwords, hashing and the terminal
#   base      what every layer uses
# main.cpp and quilletd_main.cpp, at the top of SOURCE_DIR, only dispatch,
# and may include any.
# Each fault is one line; any fault fails the check.
set(layers base password lines file cli daemon)
# The height of each layer, by its place above; the top layers share one.
set(heights 0 1 2 3 4 4)
list(JOIN layers ", " layer_names)
set(longest 300)

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
if(NOT sources)
  message(FATAL_ERROR "No sources in ${SOURCE_DIR}")
endif()
set(faults 0)
foreach(source IN LISTS sources)
  file(READ ${SOURCE_DIR}/${source} text)
  string(REGEX MATCHALL "\n" ends "${text}")
  list(LENGTH ends lines)
  if(lines GREATER longest)
    message("${source}: ${lines} lines, more than ${longest}")
    math(EXPR faults "${faults} + 1")
  endif()
  if(source STREQUAL "main.cpp" OR source STREQUAL "quilletd_main.cpp")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+/" folder "${source}")
  string(REPLACE "/" "" folder "${folder}")
  list(FIND layers "${folder}" floor)
  if(NOT floor EQUAL -1)
    list(GET heights ${floor} floor_height)
  endif()
  if(floor EQUAL -1 OR NOT source MATCHES "^[^/]+/[^/]+\\.(cpp|hpp)$")
    message("${source}: not in the folder of a layer (${layer_names})")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  string(REGEX MATCHALL "#include \"[^\"]*\"" includes "${text}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "#include \"(.*)\"" "\\1" included "${include}")
    if(NOT included MATCHES "^([^/]+)/[^/]+\\.hpp$")
      message("${source}: includes \"${included}\", not by its layer's folder")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
    list(FIND layers "${CMAKE_MATCH_1}" to)
    if(to EQUAL -1 OR NOT EXISTS ${SOURCE_DIR}/${included})
      message("${source}: includes \"${included}\", which is no unit of a layer")
      math(EXPR faults "${faults} + 1")
    else()
      list(GET heights ${to} to_height)
      if(to_height GREATER floor_height)
        message("${source}: includes \"${included}\", of a higher layer")
        math(EXPR faults "${faults} + 1")
      elseif(to_height EQUAL floor_height AND NOT to EQUAL floor)
        message("${source}: includes \"${included}\", of a layer beside it")
        math(EXPR faults "${faults} + 1")
      endif()
    endif()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} faults in the arrangement of ${SOURCE_DIR}")
endif()
