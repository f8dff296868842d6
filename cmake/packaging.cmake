# What `cmake --install` puts where, and the packages CPack makes of it: a Debian package on
# Linux, a .zip on Windows.
if(WIN32)
  # Windows has no share/doc: the README goes into doc/ beside bin/.
  set(CMAKE_INSTALL_DOCDIR doc CACHE PATH "Documentation folder")
endif()
include(GNUInstallDirs)

install(TARGETS wakeup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(WAKEUP_PACKAGE_MAINTAINER "wakeup developers <wakeup@example.org>" CACHE STRING
    "Who answers for the packages, as Debian's Maintainer field: Name <address>")

set(CPACK_PACKAGE_NAME wakeup)
set(CPACK_PACKAGE_CONTACT "${WAKEUP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console program that wakes at the next full minute")
# Lines of Debian's usual width; CPack indents them for the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "wakeup says that it falls asleep, wakes at the next full minute of local\n"
       "time, says so, and goes to work. Inside it is a small minute clock, which\n"
       "watches the local time from a thread of its own and calls a registered\n"
       "function at every full minute.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # wakeup_<version>_<architecture>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C and C++ libraries it was linked with, at the versions it needs, read off the binary.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # The target's Debian architecture, named from its GNU one (arm-linux-gnueabihf: armhf),
    # not the build machine's.
    execute_process(COMMAND dpkg-architecture --host-type ${CMAKE_LIBRARY_ARCHITECTURE}
                            --query DEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()

include(CPack)
