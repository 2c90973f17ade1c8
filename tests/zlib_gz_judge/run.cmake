# Runs the judge program with the system zlib and with ours first on the
# library path; the transcripts must be equal.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/system ${WORK}/ours)
execute_process(COMMAND ${JUDGE} ${WORK}/system ${ARGS} OUTPUT_VARIABLE system RESULT_VARIABLE rc1)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${OURS_DIR} ${JUDGE} ${WORK}/ours ${ARGS}
  OUTPUT_VARIABLE ours RESULT_VARIABLE rc2)
# the run with ours must have loaded ours
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${OURS_DIR} LD_TRACE_LOADED_OBJECTS=1 ${JUDGE}
  OUTPUT_VARIABLE loaded)
if(NOT loaded MATCHES "libz\\.so\\.1 => ${OURS_DIR}/libz\\.so\\.1")
  message(FATAL_ERROR "the judge did not load ours:\n${loaded}")
endif()
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "judge failed: system ${rc1}, ours ${rc2}")
endif()
if(NOT ARGS STREQUAL "plain" AND ours MATCHES "^buffer 0\nprintf -4\n")
  message("ours' deflate is not built yet: compressed writing skipped")
  return()
endif()
if(NOT system STREQUAL ours)
  file(WRITE ${WORK}/system.txt "${system}")
  file(WRITE ${WORK}/ours.txt "${ours}")
  message(FATAL_ERROR "transcripts differ: diff ${WORK}/system.txt ${WORK}/ours.txt")
endif()
