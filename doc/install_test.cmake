# cmake -DBUILD_DIR=... -DPREFIX=... -DBUILT=... -DBINDIR=... -DMANDIR=... -DDATADIR=...
#       [-DREADELF=...] -P install_test.cmake
#
# Installs the build in BUILD_DIR under the scratch PREFIX (emptied first)
# with --strip, then creates a password file with the installed program in
# script mode and checks its status, the file's one entry line, that the
# program has no symbol table left (when READELF is given), and the installed
# manual page and bash completion.
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR PREFIX BUILT BINDIR MANDIR DATADIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${BUILT}")
  message(FATAL_ERROR "the program is not built: ${BUILT} is missing")
endif()

file(REMOVE_RECURSE "${PREFIX}")
file(MAKE_DIRECTORY "${PREFIX}")
unset(ENV{DESTDIR})
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}${err}")
endif()

set(program "${PREFIX}/${BINDIR}/quillet")
set(files "${program}" "${PREFIX}/${MANDIR}/man1/quillet.1.gz"
          "${PREFIX}/${DATADIR}/bash-completion/completions/quillet")
if(QUILLETD)
  list(APPEND files "${PREFIX}/${SBINDIR}/quilletd" "${PREFIX}/${MANDIR}/man8/quilletd.8.gz")
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(READELF)
  execute_process(COMMAND "${READELF}" -S -W "${program}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE sections ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed (${status}): ${err}")
  endif()
  if(sections MATCHES "\\.symtab|\\.debug_info")
    message(FATAL_ERROR "cmake --install --strip left symbols in ${program}:\n${sections}")
  endif()
endif()

set(work "${PREFIX}/work")
file(MAKE_DIRECTORY "${work}")
file(WRITE "${work}/answers" "pw\npw\n")
execute_process(COMMAND "${program}" -c "${work}/passwords" tester
                WORKING_DIRECTORY "${work}"
                INPUT_FILE "${work}/answers"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed quillet -c ended with ${status}:\n${out}${err}")
endif()

file(READ "${work}/passwords" content)
set(c "[./0-9A-Za-z]")
if(NOT content MATCHES "^tester:${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}\n$")
  message(FATAL_ERROR "the new file is not one entry line of tester: [${content}]")
endif()
message(STATUS "installed quillet made the entry ${content}")
