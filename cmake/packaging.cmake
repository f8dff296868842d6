# What `cmake --install` puts where, and the packages CPack makes of it. Two components: the
# program (with its README, licence and manual page) and the development files of the minute
# clock (header, static libraries, CMake package, pkg-config file). On Linux they make the Debian
# packages wakeup and libwakeup-clock-dev, or with WAKEUP_STATIC a portable .tar.gz of the
# program; on Windows a .zip of the program.

set(WAKEUP_PACKAGE_MAINTAINER "wakeup developers <wakeup@example.org>" CACHE STRING
    "Who answers for the packages, as Debian's Maintainer field: Name <address>")
# When this version was released, for the Debian changelog; it goes with the version.
set(WAKEUP_RELEASE_DATE "Tue, 22 Dec 2026 12:00:00 +0000")

# The program
install(TARGETS wakeup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT program)

# The clock, for other programs: wakeup::clock brings the platform layer and threads with it.
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wakeup)
install(TARGETS wakeup_clock wakeup_platform wakeup_clock_with_platform EXPORT wakeup
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        FILE_SET HEADERS COMPONENT development)
install(EXPORT wakeup NAMESPACE wakeup:: FILE wakeupTargets.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wakeupConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/wakeupConfig.cmake
                              INSTALL_DESTINATION ${cmake_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/wakeupConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/wakeupConfig.cmake
              ${PROJECT_BINARY_DIR}/wakeupConfigVersion.cmake
        DESTINATION ${cmake_package_dir} COMPONENT development)
# The pkg-config file finds the rest from where it lies, so that the install can move.
file(RELATIVE_PATH WAKEUP_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wakeup-clock.pc.in
               ${PROJECT_BINARY_DIR}/wakeup-clock.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wakeup-clock.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(CPACK_PACKAGE_NAME wakeup)
set(CPACK_PACKAGE_CONTACT "${WAKEUP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32 OR WAKEUP_STATIC)
  # An archive of the program alone, with its licence as it stands.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};wakeup;program;/")
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT program)
endif()
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(WAKEUP_STATIC)
  set(CPACK_GENERATOR TGZ)
  # Named for the machine as its users know it: armhf for 32-bit ARM with hardware floating
  # point, the processor otherwise (x86_64, aarch64).
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL arm-linux-gnueabihf)
    set(machine armhf)
  else()
    set(machine ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_PACKAGE_FILE_NAME wakeup-${PROJECT_VERSION}-linux-${machine})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/wakeup.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/debian/packages.cmake)
endif()

include(CPack)
