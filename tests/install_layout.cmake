# Installs the build tree BUILD into a fresh PREFIX and checks that each of FILES (paths
# relative to the prefix, separated by '|') is there; then runs RUN (a program relative to
# the prefix, with its arguments separated by '|'), which must succeed.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
string(REPLACE "|" ";" expected "${FILES}")
foreach(file IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(DEFINED RUN)
  string(REPLACE "|" ";" command "${RUN}")
  list(POP_FRONT command program)
  execute_process(COMMAND ${PREFIX}/${program} ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR err MATCHES "warning")
    message(FATAL_ERROR "installed ${program} failed (${rc}):\n${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
