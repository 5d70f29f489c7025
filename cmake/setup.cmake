# The parts a build with tests has, each unless left out by its option, and the set-up that
# installs what they need.  Included before project(), so that the set-up can install the
# compiler and Ninja too: options are read as they are cached, ON when not yet set.
#
#   QAFILTER_BUILD_PYTHON=OFF   the Python package and its tests
#   QADUMP_XLSX=OFF             qadump's workbooks and their tests
#   QAFILTER_BUILD_WEB=OFF      the browser viewer's site (the web preset) and its test
#   QAFILTER_BUILD_WINDOWS_DLL=OFF  the Windows DLL (the windows preset) and its tests under Wine
#
# A part that is not left out is required: a package it lacks stops the configure step.  A
# part left out is named in CTest's summary by a test that does not run (qafilter_left_out).

option(QAFILTER_SETUP
  "Install the Debian packages and npm packages that this build needs (cmake/setup.sh)" OFF)

# Whether the part of OPTION is in the build.
function(qafilter_part_wanted option result)
  if(NOT DEFINED ${option} OR ${option})
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

if(QAFILTER_SETUP AND NOT CMAKE_TOOLCHAIN_FILE)
  set(qafilter_setup_parts tools build)
  qafilter_part_wanted(QAFILTER_BUILD_TESTS tests)
  qafilter_part_wanted(QAFILTER_BUILD_PYTHON python)
  qafilter_part_wanted(QADUMP_XLSX xlsx)
  # The viewer and the DLL are built here for their tests only.
  qafilter_part_wanted(QAFILTER_BUILD_WEB web)
  qafilter_part_wanted(QAFILTER_BUILD_WINDOWS_DLL windows)
  foreach(part python xlsx web windows)
    if(${part} AND (tests OR part MATCHES "python|xlsx"))
      list(APPEND qafilter_setup_parts ${part})
    endif()
  endforeach()
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup.sh ${qafilter_setup_parts}
                  RESULT_VARIABLE qafilter_setup_status)
  if(NOT qafilter_setup_status EQUAL 0)
    list(JOIN qafilter_setup_parts " " qafilter_setup_parts)
    message(FATAL_ERROR "The set-up (cmake/setup.sh ${qafilter_setup_parts}) did not complete: "
      "see its lines above.  (The Python package, workbooks, the viewer and the Windows DLL can "
      "be left out instead, e.g. with -DQAFILTER_BUILD_WEB=OFF.)")
  endif()
  # Set up again when the lists change.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/debian-packages ${CMAKE_CURRENT_LIST_DIR}/../web/package-lock.json)
endif()

# In a build with tests: a test that says, in CTest's summary, that WHAT is left out by OPTION.
function(qafilter_left_out what option)
  set(name "left out: ${what} (${option}=OFF)")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E echo "not run: ${what} is left out of this build (${option}=OFF)")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "not run: ")
endfunction()

# Stops the configure step: the part of OPTION lacks WHAT, which the Debian package PACKAGE
# holds.
function(qafilter_part_missing option what package)
  message(FATAL_ERROR "${what} is missing (Debian: ${package}).  The test workflow "
    "(cmake --workflow --preset test) installs it; or configure with -D${option}=OFF to leave "
    "its part and its tests out.")
endfunction()

# A target of this build that builds the build of PRESET, for the tests here that check what
# it makes: configured once with `cmake --preset PRESET` (in build/PRESET, the presets' binary
# folder), built with `cmake --build --preset PRESET` at every build of this one.
function(qafilter_preset_build target preset)
  set(folder ${PROJECT_SOURCE_DIR}/build/${preset})
  add_custom_command(OUTPUT ${folder}/build.ninja
    COMMAND ${CMAKE_COMMAND} --preset ${preset}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Configuring the ${preset} preset in build/${preset}"
    VERBATIM)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} --build --preset ${preset}
    DEPENDS ${folder}/build.ninja
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Building the ${preset} preset in build/${preset}"
    VERBATIM)
endfunction()
