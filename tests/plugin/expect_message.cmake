# cmake -DPROGRAM=... [-DEMULATOR=...] -DARGUMENTS=... -DMESSAGE=... -P expect_message.cmake
#
# Runs the program and passes when its output holds MESSAGE, however it ends: an abort is a signal
# on Linux, which ctest would count as a failure before looking at the output.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENTS}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
string(FIND "${output}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no \"${MESSAGE}\" in the output (${result}):\n${output}")
endif()
