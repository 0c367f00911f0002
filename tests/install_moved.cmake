# Installs the build tree BUILD into PREFIX and moves the installation to MOVED: the moved
# PROGRAM (relative to the prefix) must run with the moved files (RUN: its arguments,
# separated by '|'), and a copy of it alone elsewhere must say what it looked for instead
# of using the files of another tree.
file(REMOVE_RECURSE ${PREFIX} ${MOVED})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(RENAME ${PREFIX} ${MOVED})
string(REPLACE "|" ";" arguments "${RUN}")
execute_process(COMMAND ${MOVED}/${PROGRAM} ${arguments} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the moved ${PROGRAM} failed (${rc}):\n${out}${err}")
endif()
file(COPY ${MOVED}/${PROGRAM} DESTINATION ${MOVED}/alone)
get_filename_component(name ${PROGRAM} NAME)
execute_process(COMMAND ${MOVED}/alone/${name} ${arguments} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "looked for ${MOVED}/alone/c90flFlash.so")
  message(FATAL_ERROR "${PROGRAM} alone ran with files it was not installed with (${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE ${MOVED})
