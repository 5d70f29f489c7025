# The demo target: builds everything; shows a sample once qadump exists.
add_custom_target(demo COMMAND ${CMAKE_COMMAND} -E echo "Built the filter: $<TARGET_FILE:qafilter>")
add_dependencies(demo qafilter)
