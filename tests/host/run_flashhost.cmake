# Runs flashhost with ARGS (a ;-list) in a fresh temporary directory, where relative file names
# land, and checks its exit code and what it printed:
#   cmake -DPROGRAM=... -DARGS=... -DCODE=N [-DOUTPUT=regex] [-DNOT_OUTPUT=regex]
#         [-DKEEP=file] -P run_flashhost.cmake
# KEEP names a file that is written before the run and must be unchanged after it.
if(KEEP)
  file(WRITE ${KEEP} "contents before the run\n")
endif()
if(DEFINED ENV{TMPDIR})
  set(tmp $ENV{TMPDIR})
else()
  set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(dir ${tmp}/flashhost_run-${tag})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${PROGRAM} ${ARGS} WORKING_DIRECTORY ${dir} RESULT_VARIABLE code OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 300)
file(REMOVE_RECURSE ${dir})
if(NOT code STREQUAL CODE)
  message(FATAL_ERROR "flashhost ${ARGS}: exit code ${code}, expected ${CODE}\n${out}${err}")
endif()
if(DEFINED OUTPUT AND NOT "${out}${err}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "flashhost ${ARGS}: the output does not match \"${OUTPUT}\"\n${out}${err}")
endif()
if(NOT_OUTPUT AND "${out}${err}" MATCHES "${NOT_OUTPUT}")
  message(FATAL_ERROR "flashhost ${ARGS}: the output matches \"${NOT_OUTPUT}\"\n${out}${err}")
endif()
if(KEEP)
  file(READ ${KEEP} after)
  if(NOT after STREQUAL "contents before the run\n")
    message(FATAL_ERROR "flashhost ${ARGS}: ${KEEP} changed: \"${after}\"")
  endif()
endif()
