# qomz checksum on a file with known sums, on a missing file (message naming
# it, exit 1) and --help. Run by CTest with -DQOMZ=<tool> -DWORK=<scratch dir>.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/check.txt "123456789")

execute_process(COMMAND ${QOMZ} checksum ${WORK}/check.txt
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "checksum of a file: exit ${rc}, stderr: ${err}")
endif()
# Adler-32, CRC-32 and bzip2 CRC-32 check values of "123456789".
if(NOT out MATCHES "091e01de +cbf43926 +fc891918 +[^\n]*check\\.txt")
  message(FATAL_ERROR "unexpected sums:\n${out}")
endif()

set(missing ${WORK}/no-such-file.bin)
file(REMOVE ${missing})
execute_process(COMMAND ${QOMZ} checksum ${missing}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "missing file: exit ${rc}, expected 1")
endif()
if(NOT err MATCHES "no-such-file\\.bin")
  message(FATAL_ERROR "missing file: the message does not name it: ${err}")
endif()

# A missing file among good ones: the good ones are still summed, exit 1.
execute_process(COMMAND ${QOMZ} checksum ${WORK}/check.txt ${missing}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "cbf43926")
  message(FATAL_ERROR "mixed files: exit ${rc}, output ${out}")
endif()

execute_process(COMMAND ${QOMZ} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "checksum")
  message(FATAL_ERROR "--help: exit ${rc}, output ${out}")
endif()
