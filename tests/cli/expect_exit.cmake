# Runs PROGRAM with ARGS (a ;-list) and checks its exit status and what it
# printed. Line breaks in the output are compared as "|".
#   -DPROGRAM=...  -DEMULATOR=... (e.g. wine, for a cross build; may be empty)
#   -DARGS=...     -DSTATUS=N
#   -DOUT=text     standard output must be exactly this (as given: "" for nothing)
#   -DOUT_MATCHES=regex, -DERR=text, -DERR_MATCHES=regex   likewise, each when given
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
string(REPLACE "\n" "|" out "${out}")
string(REPLACE "\n" "|" err "${err}")
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout: ${out}\nstderr: ${err}")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} name)
  if(DEFINED ${name} AND NOT "${${stream}}" STREQUAL "${${name}}")
    message(FATAL_ERROR "std${stream} is\n  ${${stream}}\nexpected\n  ${${name}}")
  endif()
  if(DEFINED ${name}_MATCHES AND NOT "${${stream}}" MATCHES "${${name}_MATCHES}")
    message(FATAL_ERROR "std${stream} does not match ${${name}_MATCHES}:\n${${stream}}")
  endif()
endforeach()
message(STATUS "exit status ${status} as expected")
