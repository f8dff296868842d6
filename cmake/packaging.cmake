# What `cmake --install` puts where, and the archives CPack makes of it. Two components: the
# program (with its README, licence and manual page, as they stand) and the development files
# of the minute clock (installed by cmake/library.cmake: headers, library, CMake package,
# pkg-config file). CPack makes a portable .tar.gz of the program with WAKEUP_STATIC, and a
# .zip of it on Windows; the Debian packages are debhelper's (packaging/debian).

# The program
install(TARGETS wakeup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/wakeup.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT program)
endif()

# The clock, for other programs, is installed by cmake/library.cmake.

set(CPACK_PACKAGE_NAME wakeup)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

# An archive of the program alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};wakeup;program;/")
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
endif()

include(CPack)
