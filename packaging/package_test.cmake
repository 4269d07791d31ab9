# cmake -DCPACK=... -DCONFIG=... -DSCRATCH=... -DBUILT=... -DVERSION=... -DDPKG=...
#       -DDPKG_DEB=... -DREADELF=... -P package_test.cmake
#
# Builds the Debian package with cpack into SCRATCH (emptied first) and
# checks it: its file name, control fields (the dependency on libcrypt
# included) and file list; then extracts it with dpkg-deb -x into a scratch
# root, checks that the program there is stripped and the manual page
# compressed, and runs the extracted program once in each mode, with the
# password from a pipe.
cmake_minimum_required(VERSION 3.25)

foreach(var CPACK CONFIG SCRATCH BUILT VERSION DPKG DPKG_DEB READELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_test.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${BUILT}")
  message(FATAL_ERROR "the program is not built: ${BUILT} is missing")
endif()

# Runs the command in ARGN; fails the test unless it exits 0. The output is
# left in `out`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}${err}")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
unset(ENV{DESTDIR})
run("${CPACK}" -G DEB --config "${CONFIG}" -B "${SCRATCH}")

run("${DPKG}" --print-architecture)
string(STRIP "${out}" arch)
set(deb "${SCRATCH}/quillet_${VERSION}_${arch}.deb")
if(NOT EXISTS "${deb}")
  file(GLOB made "${SCRATCH}/*.deb")
  message(FATAL_ERROR "cpack did not make ${deb}; it made: [${made}]")
endif()

foreach(field Package Version Architecture Depends Section Maintainer)
  run("${DPKG_DEB}" --field "${deb}" ${field})
  string(STRIP "${out}" ${field})
endforeach()
if(NOT Package STREQUAL "quillet" OR NOT Version STREQUAL "${VERSION}" OR
   NOT Architecture STREQUAL "${arch}")
  message(FATAL_ERROR "control fields: [${Package}] [${Version}] [${Architecture}]")
endif()
# libxcrypt's library package, named by dpkg-shlibdeps from the program's needs.
if(NOT Depends MATCHES "(^|, )libcrypt1 \\(>= [^)]+\\)(,|$)")
  message(FATAL_ERROR "Depends: [${Depends}] has no versioned dependency on libcrypt1")
endif()
message(STATUS "Depends: ${Depends}")

run("${DPKG_DEB}" --contents "${deb}")
set(paths usr/bin/quillet usr/share/man/man1/quillet.1.gz
          usr/share/doc/quillet/copyright usr/share/doc/quillet/changelog.gz
          usr/share/bash-completion/completions/quillet)
if(QUILLETD)
  list(APPEND paths usr/sbin/quilletd usr/share/man/man8/quilletd.8.gz
                    usr/lib/systemd/system/quilletd.service usr/lib/systemd/system/quilletd.socket)
endif()
foreach(path IN LISTS paths)
  if(NOT out MATCHES " \\./${path}\n")
    message(FATAL_ERROR "the package does not hold ${path}:\n${out}")
  endif()
endforeach()
if(out MATCHES " \\./usr/local/")
  message(FATAL_ERROR "the package installs under /usr/local:\n${out}")
endif()

set(root "${SCRATCH}/root")
run("${DPKG_DEB}" -x "${deb}" "${root}")
set(program "${root}/usr/bin/quillet")

run("${READELF}" -S -W "${program}")
if(out MATCHES "\\.symtab|\\.debug_info")
  message(FATAL_ERROR "the packaged program is not stripped:\n${out}")
endif()
run(gzip -d -c "${root}/usr/share/man/man1/quillet.1.gz")
if(NOT out MATCHES "^\\.Dd ")
  message(FATAL_ERROR "the packaged manual page is not the gzip-compressed page")
endif()

# Runs the extracted program with ARGN, the answers "pw" twice on a pipe;
# checks its status and that standard output begins with `expect_out`.
function(run_packaged expect_out)
  file(WRITE "${SCRATCH}/answers" "pw\npw\n")
  execute_process(COMMAND "${program}" ${ARGN}
                  WORKING_DIRECTORY "${SCRATCH}"
                  INPUT_FILE "${SCRATCH}/answers"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE err)
  string(FIND "${output}" "${expect_out}" at)
  if(NOT status EQUAL 0 OR NOT at EQUAL 0)
    message(FATAL_ERROR "packaged quillet ${ARGN} ended with ${status}, "
                        "stdout [${output}], expected it to begin with [${expect_out}]; stderr:\n${err}")
  endif()
endfunction()

set(c "[./0-9A-Za-z]")
set(hash "${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}${c}")
set(file "${SCRATCH}/passwords")
run_packaged("Adding password for tester.\n" -c "${file}" tester)
run_packaged("Adding user other\n" "${file}" other)
file(READ "${file}" content)
if(NOT content MATCHES "^tester:${hash}\nother:${hash}\n$")
  message(FATAL_ERROR "after -c and an update the file is not the two entries: [${content}]")
endif()
message(STATUS "the packaged quillet made:\n${content}")
