# Runs flashhost with ARGS (a ;-list) and checks its exit code and what it printed:
#   cmake -DPROGRAM=... -DARGS=... -DCODE=N [-DOUTPUT=regex] -P run_flashhost.cmake
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 300)
if(NOT code STREQUAL CODE)
  message(FATAL_ERROR "flashhost ${ARGS}: exit code ${code}, expected ${CODE}\n${out}${err}")
endif()
if(DEFINED OUTPUT AND NOT "${out}${err}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "flashhost ${ARGS}: the output does not match \"${OUTPUT}\"\n${out}${err}")
endif()
