# Runs the codes program on the system libbz2 and again with this library
# preloaded; the two listings must be the same.
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} ${WORK} OUTPUT_VARIABLE sys RESULT_VARIABLE rc1)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${LIB} ${PROGRAM} ${WORK}
  OUTPUT_VARIABLE ours RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "codes program failed: ${rc1} ${rc2}")
endif()
if(NOT sys STREQUAL ours)
  file(WRITE ${WORK}/system.txt "${sys}")
  file(WRITE ${WORK}/ours.txt "${ours}")
  message(FATAL_ERROR "answers differ: diff ${WORK}/system.txt ${WORK}/ours.txt")
endif()
message(STATUS "same answers as the system libbz2")
