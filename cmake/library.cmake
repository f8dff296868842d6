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
if(MINGW AND BUILD_SHARED_LIBS)
  # The DLLs of the C++ runtime that the clock's DLL takes, and its callers with it, beside it:
  # a program built on the install runs with what is in its bin/.
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE runtime_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${runtime_dll}")
      install(FILES ${runtime_dll} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
    endif()
  endforeach()
endif()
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

# The pkg-config file, written at the install, when its prefix is known (cmake --install
# --prefix may set it only then) by cmake/pkg-config-file.cmake; its folders as this build
# installs them, and the way up from its own folder to the prefix.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
list(TRANSFORM WAKEUP_CLOCK_RUNTIME PREPEND -l OUTPUT_VARIABLE pc_runtime)
list(JOIN pc_runtime " " pc_runtime)
install(CODE "set(WAKEUP_PC_IN \"${CMAKE_CURRENT_LIST_DIR}/wakeup-clock.pc.in\")
              set(WAKEUP_PC_OUT \"${PROJECT_BINARY_DIR}/wakeup-clock.pc\")
              set(WAKEUP_PC_TO_PREFIX \"${pc_to_prefix}\")
              set(WAKEUP_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
              set(WAKEUP_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
              set(WAKEUP_PC_RUNTIME \"${pc_runtime}\")
              set(WAKEUP_PC_SHARED \"${BUILD_SHARED_LIBS}\")
              set(PROJECT_VERSION ${PROJECT_VERSION})"
        COMPONENT development)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/pkg-config-file.cmake COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/wakeup-clock.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
