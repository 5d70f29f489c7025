# display_and_sound_files.cmake -- the reader's display texts against qadump's saved outputs,
# and no damage on any sound database
#
#   cmake -DREADER_DUMP=... -DWRITE_FIXTURES=... -DMAKE_FIXTURE=... -DQAGEN=... -DSOURCE=...
#         -DGOLDEN=... -DOUT=... -P display_and_sound_files.cmake
#
# Each database is dumped as JSON lines through the reader (reader_dump) and
# compared byte for byte with what qadump printed for it: the samples and our
# fixtures (GOLDEN/NAME.jsonl), and the fixtures of qadump's own tests
# (tests/qadump/golden).  A dump that reports damage fails as well.  Then
# every database qagen writes from the samples' and the fuzz seeds'
# descriptions, and the benchmarks' mix, must read to the end with no damage.
cmake_minimum_required(VERSION 3.25)

foreach(variable READER_DUMP WRITE_FIXTURES MAKE_FIXTURE QAGEN SOURCE GOLDEN OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "display_and_sound_files.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(failures 0)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${errors}")
  endif()
endfunction()

# Dumps `database` (with the further arguments) and compares with `golden`;
# reader_dump must exit with EXPECTED_STATUS (0, or 3 for damage) if set.
function(compare database golden)
  if(NOT DEFINED EXPECTED_STATUS)
    set(EXPECTED_STATUS 0)
  endif()
  get_filename_component(name ${golden} NAME)
  execute_process(COMMAND ${READER_DUMP} ${ARGN} ${database}
    OUTPUT_FILE ${OUT}/${name} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL EXPECTED_STATUS)
    message(SEND_ERROR "${name}: reader_dump exited with ${status}: ${errors}")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${golden}
    RESULT_VARIABLE different)
  if(different)
    message(SEND_ERROR "${name}: the display texts differ from qadump's (${OUT}/${name})")
  endif()
endfunction()

set(compared 0)
file(GLOB samples ${SOURCE}/samples/*.dtf)
foreach(sample IN LISTS samples)
  get_filename_component(name ${sample} NAME_WE)
  compare(${sample} ${GOLDEN}/${name}.jsonl)
  math(EXPR compared "${compared} + 1")
endforeach()
compare(${SOURCE}/samples/events.dtf ${GOLDEN}/events-cp850.jsonl --encoding CP850)

file(MAKE_DIRECTORY ${OUT}/fixtures)
run(${WRITE_FIXTURES} ${OUT}/fixtures)
file(GLOB fixtures ${OUT}/fixtures/*.dtf)
foreach(fixture IN LISTS fixtures)
  get_filename_component(name ${fixture} NAME_WE)
  compare(${fixture} ${GOLDEN}/fixture-${name}.jsonl)
  math(EXPR compared "${compared} + 1")
endforeach()

# qadump's fixtures; "ragged" gives records fewer values than fields, so
# that the filter reads a value table past the record's own: damage.
set(qadump_golden ${SOURCE}/tests/qadump/golden)
set(damaged_fixtures ragged)
file(GLOB descriptions ${qadump_golden}/fixtures/*.txt)
foreach(description IN LISTS descriptions)
  get_filename_component(name ${description} NAME_WE)
  if(EXISTS ${qadump_golden}/${name}.jsonl)
    set(EXPECTED_STATUS 0)
    if(name IN_LIST damaged_fixtures)
      set(EXPECTED_STATUS 3)
    endif()
    run(${MAKE_FIXTURE} ${description} ${OUT}/qadump-${name}.dtf)
    compare(${OUT}/qadump-${name}.dtf ${qadump_golden}/${name}.jsonl)
    math(EXPR compared "${compared} + 1")
  endif()
endforeach()
unset(EXPECTED_STATUS)
if(compared LESS 10)
  message(FATAL_ERROR "only ${compared} databases were compared")
endif()

# Sound files from qagen: read to the end, no damage (reader_dump exits with 3 then).
file(GLOB descriptions ${SOURCE}/samples/*.qagen ${SOURCE}/fuzz/seeds/*.qagen)
set(generated)
foreach(description IN LISTS descriptions)
  get_filename_component(name ${description} NAME_WE)
  run(${QAGEN} ${description} -o ${OUT}/qagen-${name}.dtf --records 400 --seed 7)
  list(APPEND generated ${OUT}/qagen-${name}.dtf)
endforeach()
run(${QAGEN} ${SOURCE}/bench/mix.qagen -o ${OUT}/qagen-mix.dtf --records 5000 --seed 3)
list(APPEND generated ${OUT}/qagen-mix.dtf)
foreach(database IN LISTS generated)
  execute_process(COMMAND ${READER_DUMP} ${database}
    OUTPUT_FILE ${OUT}/dump.jsonl RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${database}: reader_dump exited with ${status}: ${errors}")
  endif()
endforeach()
