# Installs the build under the /usr prefix into ROOT (as DESTDIR), holds the installed files to
# the list in EXPECTED, and starts the installed programs from there for their version, with
# LD_LIBRARY_PATH unset: the console finds the bridge library through its run path.
# cmake -DBUILD_DIR=... -DROOT=... -DEXPECTED=... -DVERSION=... -P check_install.cmake
foreach(variable BUILD_DIR ROOT EXPECTED VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_install.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${ROOT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

# Everything outside /usr shows as ../ and so never matches the list.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${ROOT}/usr ${ROOT}/*)
file(STRINGS ${EXPECTED} expected)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${installed})
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  string(REPLACE ";" "\n  " missing "${missing}")
  string(REPLACE ";" "\n  " extra "${extra}")
  message(FATAL_ERROR "The installation differs from ${EXPECTED}.\n"
                      "Missing:\n  ${missing}\nNot in the list:\n  ${extra}")
endif()

foreach(program Korvane JX740_Updater jx740-update jx740-ctl jx740-sim)
  if(program STREQUAL "jx740-sim")
    set(argument --help)
    set(expected_output "jx740-sim")
  else()
    set(argument --version)
    set(expected_output "${program} ${VERSION}\n")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen
            ${ROOT}/usr/bin/${program} ${argument}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(FIND "${output}" "${expected_output}" found)
  if(NOT status EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "The installed ${program} ${argument} ended with ${status}, saying:\n"
                        "${output}${errors}")
  endif()
endforeach()
message(STATUS "Installed as listed in ${EXPECTED}; the installed programs start")
