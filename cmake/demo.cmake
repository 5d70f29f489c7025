# The demo target: builds the filter and the tools, then shows the orders
# sample as a table through qadump (when qadump is built).
if(TARGET qadump)
  add_custom_target(demo
    COMMAND ${CMAKE_COMMAND} -E echo "$ qadump -f table samples/orders.dtf"
    COMMAND qadump -f table samples/orders.dtf
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    VERBATIM)
  add_dependencies(demo qafilter qadump)
else()
  add_custom_target(demo
    COMMAND ${CMAKE_COMMAND} -E echo "Built the filter: $<TARGET_FILE:qafilter> (qadump is not built, so no sample is shown)"
    VERBATIM)
  add_dependencies(demo qafilter)
endif()
if(TARGET qagen)
  add_dependencies(demo qagen)
endif()
