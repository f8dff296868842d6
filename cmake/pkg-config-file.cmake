# Writes the clock's pkg-config file at the install (cmake/library.cmake sets what it needs).
# Under /usr or /usr/local, which are never moved, it names the install's folders as they are,
# so that pkg-config leaves out the system's own. Anywhere else it names them from its own
# folder, ${pcfiledir}, so that the install may move: pkg-config and Meson find the folders
# where the file is, with libdir lib or lib/<multiarch> alike, and pkgconf's --define-prefix,
# which would take lib/ for the prefix of lib/<multiarch>/pkgconfig, changes none of them.
# An absolute folder (as Nix and Guix give them) stays as given.
cmake_policy(VERSION 3.25)  # an install script has no policies of its own
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$" OR IS_ABSOLUTE "${WAKEUP_PC_LIBDIR}")
  set(WAKEUP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(base "\${prefix}")
else()
  string(REGEX REPLACE "/$" "" WAKEUP_PC_PREFIX "\${pcfiledir}/${WAKEUP_PC_TO_PREFIX}")
  set(base "${WAKEUP_PC_PREFIX}")
endif()
foreach(dir INCLUDEDIR LIBDIR)
  if(NOT IS_ABSOLUTE "${WAKEUP_PC_${dir}}")
    set(WAKEUP_PC_${dir} "${base}/${WAKEUP_PC_${dir}}")
  endif()
endforeach()
# The C++ runtime, which a C program's link needs with the static clock: in Libs where the
# clock is static alone, else for pkg-config --static.
set(WAKEUP_PC_LIBS_PRIVATE "")
if(WAKEUP_PC_SHARED)
  set(WAKEUP_PC_LIBS_PRIVATE "\nLibs.private: ${WAKEUP_PC_RUNTIME}")
  set(WAKEUP_PC_RUNTIME "")
else()
  set(WAKEUP_PC_RUNTIME " ${WAKEUP_PC_RUNTIME}")
endif()
configure_file("${WAKEUP_PC_IN}" "${WAKEUP_PC_OUT}" @ONLY)
