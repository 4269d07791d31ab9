# cmake -DLINTIAN=... -DSCRATCH=... -P lintian_test.cmake
#
# Runs lintian on the package that package_test.cmake left in SCRATCH; any
# error or warning fails the test. What lintian says is shown either way.
cmake_minimum_required(VERSION 3.25)

file(GLOB debs "${SCRATCH}/quillet_*.deb")
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one package in ${SCRATCH}, found [${debs}]")
endif()
execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --display-info ${debs}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian found errors or warnings in ${debs} (status ${status})")
endif()
