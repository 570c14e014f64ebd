# Writes the manual page a program prints (quillet-cli --man) to OUT.
#   -DPROGRAM=...  -DOUT=...
execute_process(COMMAND ${PROGRAM} --man OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${PROGRAM} --man failed: ${status}")
endif()
