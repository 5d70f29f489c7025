# Installation: the filter library and its header, the reader library and its
# header, the writer library and its header, qadump and its manual page, a
# pkg-config file and a CMake package for each library, so that other programs
# can build against them with pkg-config or find_package(qafilter),
# find_package(qareader) and find_package(qawriter).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qafilter EXPORT qafilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET qadump)
  # qadump finds the filter relative to itself, in the library directory.
  install(TARGETS qadump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/qadump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Shell completions, where bash-completion, zsh and fish look for them.
  set(qadump_completions ${PROJECT_SOURCE_DIR}/tools/qadump/completions)
  install(FILES ${qadump_completions}/qadump.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qadump)
  install(FILES ${qadump_completions}/_qadump DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES ${qadump_completions}/qadump.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()

set(qafilter_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qafilter)
install(EXPORT qafilterTargets NAMESPACE qafilter:: DESTINATION ${qafilter_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qafilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qafilterConfig.cmake
  INSTALL_DESTINATION ${qafilter_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qafilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qafilterConfig.cmake
              ${PROJECT_BINARY_DIR}/qafilterConfigVersion.cmake
        DESTINATION ${qafilter_package_dir})

# The pkg-config file finds the prefix from its own place, so that an
# installation can be moved (or made with cmake --install --prefix).
file(RELATIVE_PATH qafilter_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" qafilter_pc_to_prefix "${qafilter_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qafilter.pc.in ${PROJECT_BINARY_DIR}/qafilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qafilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A versioned library of the project: lib<NAME>, its header, <NAME>.pc and the <NAME>
# package (cmake/<NAME>Config.cmake.in, cmake/<NAME>.pc.in, whose @<NAME>_version@ is the
# library's version).
function(qafilter_install_library name)
  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  get_target_property(${name}_version ${name} VERSION)
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${package_dir})
  configure_package_config_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}Config.cmake.in
    ${PROJECT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${${name}_version} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/${name}Config.cmake
                ${PROJECT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${package_dir})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# The reader: libqareader, qareader.h, qareader.pc and the qareader package.
if(TARGET qareader)
  qafilter_install_library(qareader)
endif()

# The writers: libqawriter, qawriter.h, qawriter.pc and the qawriter package (over qareader's).
if(TARGET qawriter)
  # What the shared library itself links, for a static link's pkg-config.
  set(qawriter_requires_private "sqlite3")
  if(QAWRITER_HAVE_POSTGRESQL)
    string(APPEND qawriter_requires_private ", libpq")
  endif()
  if(QAWRITER_HAVE_XLSX)
    string(APPEND qawriter_requires_private ", xlsxwriter")
  endif()
  qafilter_install_library(qawriter)
endif()
