# What `cmake --install` puts where, and the packages CPack makes of it. Two components: the
# program (with its README, licence and manual page) and the development files of the minute
# clock (installed by cmake/library.cmake: headers, library, CMake package, pkg-config file).
# On Linux they make the Debian packages wakeup and libwakeup-clock-dev, or with WAKEUP_STATIC
# a portable .tar.gz of the program; on Windows a .zip of the program.

set(WAKEUP_PACKAGE_MAINTAINER "wakeup developers <wakeup@example.org>" CACHE STRING
    "Who answers for the packages, as Debian's Maintainer field: Name <address>")
# When this version was released, for the Debian changelog; it goes with the version.
set(WAKEUP_RELEASE_DATE "Tue, 22 Dec 2026 12:00:00 +0000")

# The program
install(TARGETS wakeup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT program)

# The clock, for other programs, is installed by cmake/library.cmake.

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
