# quillet-cli download --pdf in a build without Qt: exit status 2 and a
# sentence saying that --pdf is not available. Run with -DPROGRAM=... and,
# for a cross build, -DEMULATOR=... (e.g. wine).
execute_process(COMMAND ${EMULATOR} ${PROGRAM} download --port COM9 --pdf report.pdf --record 1
                RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT status EQUAL 2)
  message(FATAL_ERROR "exit status ${status}, expected 2\n${err}")
endif()
if(NOT err MATCHES "--pdf is not available in this build")
  message(FATAL_ERROR "no word about --pdf:\n${err}")
endif()
message(STATUS "refused: ${err}")
