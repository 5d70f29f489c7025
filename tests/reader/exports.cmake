# exports.cmake -- a library exports exactly the functions its header declares
#
#   cmake -DLIBRARY=libqareader.so -DHEADER=include/qareader.h -DNM=nm -P exports.cmake
#
# PREFIX (qareader unless given) begins the declared names; OWN lists further names the
# library must export (the writers' calls of libxlsxwriter and minizip).
cmake_minimum_required(VERSION 3.25)

foreach(variable LIBRARY HEADER NM)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "exports.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND exported ${name})
endforeach()

if(NOT DEFINED PREFIX)
  set(PREFIX qareader)
endif()
string(TOUPPER ${PREFIX} api)
file(READ ${HEADER} header)
string(REGEX MATCHALL "${api}_API [^(]*[ *](${PREFIX}_[a-z_0-9]+)\\(" declarations "${header}")
set(declared ${OWN})
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*(${PREFIX}_[a-z_0-9]+)\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()

list(SORT exported)
list(SORT declared)
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exported: ${exported}\ndeclared: ${declared}")
endif()
list(LENGTH declared count)
message(STATUS "${count} functions, exported and declared alike")
