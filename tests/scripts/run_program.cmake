# cmake -DRUNNER=vormula-run -DPROGRAM=x.vs -DEXPECTED=x.expected [-DOPTIONS=a;b]
#       -P run_program.cmake
# Runs the program and fails unless its standard output and exit code are
# the expected ones.
get_filename_component(stem ${PROGRAM} NAME_WE)
get_filename_component(folder ${PROGRAM} DIRECTORY)
if(folder)
  set(args_file ${folder}/${stem}.args)
else()
  set(args_file ${stem}.args)
endif()
set(arguments)
if(EXISTS ${args_file})
  file(STRINGS ${args_file} arguments ENCODING UTF-8)
endif()
execute_process(COMMAND ${RUNNER} ${OPTIONS} ${PROGRAM} ${arguments}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
set(expected_status 0)
if(expected MATCHES "(^|\n)error: ")
  set(expected_status 1)
elseif(expected MATCHES "(^|\n)exception: ")
  set(expected_status 2)
endif()
if(NOT output STREQUAL expected OR NOT status STREQUAL expected_status)
  message(FATAL_ERROR "${PROGRAM}: exit code ${status} (expected ${expected_status})\n"
          "---- output\n${output}---- expected\n${expected}---- standard error\n${errors}")
endif()
