# sources_of.cmake -- qafuzz_sources_of(OUT TARGET...)
#
# Sets OUT to the sources of each TARGET as absolute paths, so that another
# directory can compile them again (instrumented, or over another library).
include_guard(GLOBAL)

function(qafuzz_sources_of out)
  set(all)
  foreach(library IN LISTS ARGN)
    get_target_property(sources ${library} SOURCES)
    get_target_property(directory ${library} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT IS_ABSOLUTE ${source})
        set(source ${directory}/${source})
      endif()
      list(APPEND all ${source})
    endforeach()
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
