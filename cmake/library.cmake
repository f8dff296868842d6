# What `cmake --install` puts in place for programs that take the minute clock: its library, its
# headers, a CMake package (find_package(wakeup), wakeup::clock) and a pkg-config file
# (wakeup-clock), in the install component "development". Included by clock/CMakeLists.txt
# unless WAKEUP_INSTALL is off, also where the tree is taken into another project, so that a
# library of that project built on the clock can be installed and exported in turn.

set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wakeup)
install(TARGETS wakeup_clock EXPORT wakeup
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
        FILE_SET HEADERS COMPONENT development)
install(EXPORT wakeup NAMESPACE wakeup:: FILE wakeupTargets.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wakeupConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/wakeupConfig.cmake
                              INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wakeupConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wakeupConfig.cmake
              ${PROJECT_BINARY_DIR}/wakeupConfigVersion.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
# The pkg-config file finds the rest from where it lies, so that the install can move.
file(RELATIVE_PATH WAKEUP_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wakeup-clock.pc.in
               ${PROJECT_BINARY_DIR}/wakeup-clock.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wakeup-clock.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
