# What `cmake --install` puts where, and the archives CPack makes of it. Two components: the
# program (with its README and licence, as they stand, and its manual page, of this release)
# and the development files of the minute clock (installed by cmake/library.cmake: headers,
# library, CMake package, pkg-config file). CPack makes a portable .tar.gz of the program with WAKEUP_STATIC, and a
# .zip of it on Windows; the Debian packages are debhelper's (packaging/debian).

# The program
install(TARGETS wakeup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
if(NOT WIN32)
  install(FILES ${WAKEUP_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
endif()

# The clock, for other programs, is installed by cmake/library.cmake.

set(CPACK_PACKAGE_NAME wakeup)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

# An archive of the program alone, named for the machine as its users know it, which
# scripts/package takes from scripts/targets.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};wakeup;program;/")
set(WAKEUP_ARCHIVE_MACHINE ${CMAKE_SYSTEM_PROCESSOR} CACHE STRING
    "The machine in the name of the program's archive (x86_64, armhf, win64, …)")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME wakeup-${PROJECT_VERSION}-${WAKEUP_ARCHIVE_MACHINE})
elseif(WAKEUP_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME wakeup-${PROJECT_VERSION}-linux-${WAKEUP_ARCHIVE_MACHINE})
endif()

include(CPack)
