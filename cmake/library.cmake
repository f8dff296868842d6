# What `cmake --install` puts in place for programs that take the minute clock: its library, its
# headers, a CMake package (find_package(wakeup), or find_package(wakeup-clock); wakeup::clock)
# and a pkg-config file (wakeup-clock), in the install component "development". Included by
# clock/CMakeLists.txt unless WAKEUP_INSTALL is off, also where the tree is taken into another
# project, so that a library of that project built on the clock can be installed and exported.

set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wakeup)
install(TARGETS wakeup_clock EXPORT wakeup
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
install(FILES ${WAKEUP_CLOCK_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wakeup
        COMPONENT development)
install(EXPORT wakeup NAMESPACE wakeup:: FILE wakeupTargets.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wakeupConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/wakeupConfig.cmake
                              INSTALL_DESTINATION ${cmake_package_dir})
# The same package under the pkg-config file's name, wakeup-clock, in a folder of its own.
foreach(package wakeup wakeup-clock)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/wakeupConfig.cmake
              ${PROJECT_BINARY_DIR}/wakeupConfigVersion.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/wakeup-clockConfig.cmake
              ${PROJECT_BINARY_DIR}/wakeup-clockConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/wakeup-clock COMPONENT development)

# The pkg-config file names the install's folders as they are, so that pkg-config can leave out
# the system's own; an install moved elsewhere is found with pkgconf's --define-prefix. Its
# prefix is the install's, which `cmake --install --prefix` may set only then: it is written in
# at the install.
foreach(dir INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(WAKEUP_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(WAKEUP_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(WAKEUP_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wakeup-clock.pc.in
               ${PROJECT_BINARY_DIR}/wakeup-clock.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/wakeup-clock.pc.in\"
                             \"${PROJECT_BINARY_DIR}/wakeup-clock.pc\" @ONLY)"
        COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/wakeup-clock.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
