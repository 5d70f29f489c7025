# read_errors.cmake -- a disk that fails under the reader, at open and after records were read
#
#   cmake -DREADER_DUMP=... -DQAGEN=... -DFAILING_IO=... -DSOURCE=... -DOUT=... -P read_errors.cmake
#
# FAILING_IO (LD_PRELOAD) makes every read of one file from an offset on fail
# with EIO; the reader must say "read error: input/output error" and fail,
# never pass what the filter made of the missing bytes for the database.
cmake_minimum_required(VERSION 3.25)

foreach(variable READER_DUMP QAGEN FAILING_IO SOURCE OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "read_errors.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(database ${OUT}/mix.dtf)
execute_process(COMMAND ${QAGEN} ${SOURCE}/bench/mix.qagen -o ${database} --records 4000 --seed 3
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "qagen failed")
endif()
file(SIZE ${database} size)
if(size LESS 600000)
  message(FATAL_ERROR "the database is too small (${size} bytes) to fail after the first chunk")
endif()
execute_process(COMMAND stat -c %d:%i ${database} OUTPUT_VARIABLE identity
  OUTPUT_STRIP_TRAILING_WHITESPACE)

# offset, whether records come out before the failure
foreach(case "0;no" "400000;yes")
  list(GET case 0 offset)
  list(GET case 1 records)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${FAILING_IO}
      QAFILTER_FAIL_READS=${identity}:${offset} ASAN_OPTIONS=$ENV{ASAN_OPTIONS}:verify_asan_link_order=0
      ${READER_DUMP} ${database}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(expected "reader_dump: ${database}: read error: input/output error\n")
  if(NOT status EQUAL 1 OR NOT errors STREQUAL expected)
    message(SEND_ERROR "failing from ${offset}: status ${status}, errors \"${errors}\"")
  endif()
  string(LENGTH "${output}" written)
  if((records AND written EQUAL 0) OR (NOT records AND written GREATER 0))
    message(SEND_ERROR "failing from ${offset}: ${written} bytes of records written")
  endif()
endforeach()
