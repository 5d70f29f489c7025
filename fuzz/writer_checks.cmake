# writer_checks.cmake -- the writer library over a given reader, with the
# sessions that read its output back (writer_fuzzer.cpp)
#
#   qafuzz_writer_checks(NAME READER [COMPILE_OPTION...])
#
# makes the static library NAME of the writer library's sources
# (qawriter_objects) and writer_fuzzer.cpp, linked with READER in place of the
# shared reader, its sources compiled with the given options.  The parsers
# that read the output back are Debian's: libcsv (libcsv-dev), RapidJSON
# (rapidjson-dev), SQLite, minizip (libminizip-dev) and expat
# (libexpat1-dev); a format whose parser is missing is only written.
# NAME_checked lists, in the caller's scope, the formats that are read back.
include(${CMAKE_CURRENT_LIST_DIR}/sources_of.cmake)

function(qafuzz_writer_checks name reader)
  qafuzz_sources_of(copied qawriter_objects)
  # The deflate level is the shared library's own (it must be bound from there); the
  # outputs read back are the same at any level.
  list(FILTER copied EXCLUDE REGEX "workbook_deflate\\.cpp$")
  add_library(${name} STATIC ${copied} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/writer_fuzzer.cpp)
  # RapidJSON's parser stack starts null and adds to it before its first
  # allocation; that is the library's, so this file alone is not checked for it.
  set_source_files_properties(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/writer_fuzzer.cpp PROPERTIES
    COMPILE_OPTIONS -fno-sanitize=pointer-overflow)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR}
    $<TARGET_PROPERTY:qawriter_objects,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PUBLIC QAFUZZ_WRITERS=1
    PRIVATE $<TARGET_PROPERTY:qawriter_objects,COMPILE_DEFINITIONS>)
  target_compile_options(${name} PRIVATE ${ARGN})
  qafilter_warnings(${name})

  get_target_property(libraries qawriter_objects LINK_LIBRARIES)
  list(APPEND libraries qareader)
  foreach(library IN LISTS libraries)
    if(library STREQUAL "qareader")
      set(library ${reader})
    elseif(library STREQUAL "PkgConfig::XLSXWRITER" AND NOT TARGET PkgConfig::XLSXWRITER)
      find_package(PkgConfig QUIET)
      pkg_check_modules(XLSXWRITER QUIET IMPORTED_TARGET xlsxwriter)
    elseif(library STREQUAL "PkgConfig::LIBPQ" AND NOT TARGET PkgConfig::LIBPQ)
      find_package(PkgConfig QUIET)
      pkg_check_modules(LIBPQ QUIET IMPORTED_TARGET libpq)
    elseif(library STREQUAL "SQLite::SQLite3" AND NOT TARGET SQLite::SQLite3)
      find_package(SQLite3 REQUIRED)
    elseif(library STREQUAL "Threads::Threads" AND NOT TARGET Threads::Threads)
      find_package(Threads REQUIRED)
    endif()
    target_link_libraries(${name} PUBLIC ${library})
  endforeach()

  set(checked tsv sqlite)
  target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_SQLITE=1)

  find_path(QAFUZZ_CSV_INCLUDE_DIR csv.h)
  find_library(QAFUZZ_CSV_LIBRARY csv)
  if(QAFUZZ_CSV_INCLUDE_DIR AND QAFUZZ_CSV_LIBRARY)
    target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_CSV=1)
    target_include_directories(${name} SYSTEM PRIVATE ${QAFUZZ_CSV_INCLUDE_DIR})
    target_link_libraries(${name} PRIVATE ${QAFUZZ_CSV_LIBRARY})
    list(APPEND checked csv)
  else()
    target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_CSV=0)
    message(STATUS "writer checks: libcsv not found (libcsv-dev); CSV output is not read back")
  endif()

  find_path(QAFUZZ_RAPIDJSON_INCLUDE_DIR rapidjson/reader.h)
  if(QAFUZZ_RAPIDJSON_INCLUDE_DIR)
    target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_JSON=1)
    target_include_directories(${name} SYSTEM PRIVATE ${QAFUZZ_RAPIDJSON_INCLUDE_DIR})
    list(APPEND checked json jsonl)
  else()
    target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_JSON=0)
    message(STATUS "writer checks: RapidJSON not found (rapidjson-dev); JSON output is not read back")
  endif()

  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(QAFUZZ_MINIZIP QUIET IMPORTED_TARGET minizip)
  endif()
  find_package(EXPAT QUIET)
  if(QAFUZZ_MINIZIP_FOUND AND EXPAT_FOUND AND TARGET PkgConfig::XLSXWRITER)
    target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_XLSX=1)
    target_link_libraries(${name} PRIVATE PkgConfig::QAFUZZ_MINIZIP EXPAT::EXPAT)
    list(APPEND checked xlsx)
  else()
    target_compile_definitions(${name} PRIVATE QAFUZZ_HAVE_XLSX=0)
    message(STATUS "writer checks: no libxlsxwriter, minizip (libminizip-dev) or expat "
                   "(libexpat1-dev); workbooks are not read back")
  endif()
  set(${name}_checked ${checked} PARENT_SCOPE)
endfunction()
