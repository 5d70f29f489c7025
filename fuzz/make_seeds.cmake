# make_seeds.cmake -- writes the database fuzzer's seed corpus with qagen
#
#   cmake -DQAGEN=path/to/qagen -DSEEDS=fuzz/seeds -DSAMPLES=samples -DOUT=dir -P make_seeds.cmake
#
# One database per description in SEEDS, the formats description once per
# date format (1 to 20) and per time format, two databases of more than 200
# fields (both layouts), and the sample databases.
foreach(variable QAGEN SEEDS OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_seeds.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT} ${OUT}/descriptions)

# Small files run fastest under the fuzzer: three generated records each, and
# none for the wide databases, whose listed record reaches past field 200.
function(generate description name)
  set(records 3)
  if(ARGC GREATER 2)
    set(records ${ARGV2})
  endif()
  execute_process(
    COMMAND ${QAGEN} ${description} -o ${OUT}/${name}.dtf --records ${records} --seed 7
    RESULT_VARIABLE failed ERROR_VARIABLE message)
  if(failed)
    message(FATAL_ERROR "qagen failed on ${description}: ${message}")
  endif()
endfunction()

file(GLOB descriptions ${SEEDS}/*.qagen)
foreach(description IN LISTS descriptions)
  get_filename_component(name ${description} NAME_WE)
  generate(${description} ${name})
endforeach()

file(READ ${SEEDS}/formats.qagen formats)
foreach(code RANGE 1 20)
  string(REGEX REPLACE "date=[0-9]+" "date=${code}" variant "${formats}")
  file(WRITE ${OUT}/descriptions/date-${code}.qagen "${variant}")
  generate(${OUT}/descriptions/date-${code}.qagen date-${code})
endforeach()
foreach(clock 24 24dot 12)
  string(REGEX REPLACE "time=[0-9a-z]+" "time=${clock}" variant "${formats}")
  file(WRITE ${OUT}/descriptions/time-${clock}.qagen "${variant}")
  generate(${OUT}/descriptions/time-${clock}.qagen time-${clock})
endforeach()

# More fields than the filter's table holds at a time, every kind in turn.
set(kinds "text" "wholetext" "number decimals=2 grouped" "money" "date" "time")
foreach(layout older newer)
  set(wide "layout ${layout}\nsettings date=9 time=12\n")
  set(record "record ")
  foreach(field RANGE 1 230)
    math(EXPR kind "${field} % 6")
    list(GET kinds ${kind} kind_text)
    string(APPEND wide "field F${field} ${kind_text}\n")
    if(field GREATER 1)
      string(APPEND record "|")
    endif()
    if(field EQUAL 229)
      string(APPEND record "after two hundred")
    endif()
  endforeach()
  file(WRITE ${OUT}/descriptions/wide-${layout}.qagen "${wide}${record}\n")
  generate(${OUT}/descriptions/wide-${layout}.qagen wide-${layout} 0)
endforeach()

if(DEFINED SAMPLES)
  file(GLOB samples ${SAMPLES}/*.dtf)
  file(COPY ${samples} DESTINATION ${OUT})
endif()
file(REMOVE_RECURSE ${OUT}/descriptions)
