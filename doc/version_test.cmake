# cmake -DPAGE=... -DVERSION=... -P version_test.cmake
#
# Checks that the manual page's .Os line is "quillet VERSION", so that the
# footer of the page that man shows names the version it describes.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${PAGE}" os REGEX "^\\.Os")
if(NOT os STREQUAL ".Os quillet ${VERSION}")
  message(FATAL_ERROR "${PAGE}: the .Os line is [${os}], not [.Os quillet ${VERSION}]")
endif()
