# The Debian packages: wakeup, the program, and libwakeup-clock-dev, the clock's development
# files, for the architecture of the build.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_PACKAGE_SOURCE wakeup)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's summary, then lines of Debian's usual width, which CPack indents for the control
# file.
string(CONCAT clock_description
       "The minute clock watches the local time from a thread of its own and calls a\n"
       "registered function at every full minute.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME wakeup)
set(CPACK_DEBIAN_PROGRAM_FILE_NAME DEB-DEFAULT)  # wakeup_<version>_<architecture>.deb
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
string(CONCAT CPACK_DEBIAN_PROGRAM_DESCRIPTION
       "console program that wakes at the next full minute\n"
       "wakeup says that it falls asleep, wakes at the next full minute of local\n"
       "time, says so, and goes to work. Inside it is a small minute clock, which\n"
       "watches the local time from a thread of its own and calls a registered\n"
       "function at every full minute.")
# The C and C++ libraries it was linked with, at the versions it needs, read off the binary.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libwakeup-clock-dev)
set(CPACK_DEBIAN_DEVELOPMENT_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
       "minute clock for C++ programs (development files)\n" ${clock_description} "\n"
       "This package holds its header, <wakeup/clock.h>, its static library, a\n"
       "CMake package (find_package(wakeup), wakeup::clock) and a pkg-config file\n"
       "(wakeup-clock).")
# Installable beside the same package of other architectures, as Debian's -dev packages are;
# CPack writes no Multi-Arch field itself.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/multi-arch-same.cmake)

if(CMAKE_CROSSCOMPILING)
  # The target's Debian architecture, named from its GNU one (arm-linux-gnueabihf: armhf), not
  # the build machine's.
  execute_process(COMMAND dpkg-architecture --host-type ${CMAKE_LIBRARY_ARCHITECTURE}
                          --query DEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

# Debian's documents, in Debian's forms, in each package: the licence as a machine-readable
# copyright file, the changelog and the manual page compressed with gzip -9n (no timestamp
# inside, so that every architecture's copy is the same).
set(debian ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${licence}")
set(WAKEUP_COPYRIGHT "${CMAKE_MATCH_1}")
# The permission text, after the copyright line; each line indented, a blank one as " .".
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" permission "${licence}")
string(STRIP "${permission}" permission)
string(REPLACE "\n\n" "\n.\n" permission "${permission}")
string(REPLACE "\n" "\n " WAKEUP_LICENCE_TEXT " ${permission}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${debian}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${debian}/changelog @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/wakeup.1)
foreach(document ${debian}/changelog ${PROJECT_SOURCE_DIR}/doc/wakeup.1)
  cmake_path(GET document FILENAME name)
  execute_process(COMMAND gzip -9n --to-stdout INPUT_FILE ${document}
                  OUTPUT_FILE ${debian}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${debian}/copyright ${debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT program)
install(FILES ${debian}/wakeup.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${debian}/copyright ${debian}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libwakeup-clock-dev
        COMPONENT development)
