# Cross-builds for Linux on a Debian architecture with Debian's cross compilers, which
# dpkg-architecture describes as dh's own cross builds take them: the GNU triplet, the
# processor and the multiarch folder. CTest runs the programs under qemu-user, with the
# target's C and C++ libraries from Debian's multiarch packages (libc6:ARCH, libstdc++6:ARCH).
#   cmake -S . -B build/arm64 --toolchain cmake/debian-cross.cmake -DWAKEUP_DEBIAN_ARCH=arm64
set(WAKEUP_DEBIAN_ARCH "" CACHE STRING "The Debian architecture to build for: arm64, armhf, …")
if(NOT WAKEUP_DEBIAN_ARCH)
  message(FATAL_ERROR "cmake/debian-cross.cmake builds for the Debian architecture that "
                      "-DWAKEUP_DEBIAN_ARCH names")
endif()
# The test compilations that CMake makes of its own are configured with it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WAKEUP_DEBIAN_ARCH)

foreach(variable GNU_TYPE GNU_CPU MULTIARCH)
  execute_process(COMMAND dpkg-architecture --host-arch ${WAKEUP_DEBIAN_ARCH}
                          --query DEB_HOST_${variable}
                  OUTPUT_VARIABLE DEB_HOST_${variable} OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DEB_HOST_GNU_CPU})
set(CMAKE_LIBRARY_ARCHITECTURE ${DEB_HOST_MULTIARCH})
set(triplet ${DEB_HOST_GNU_TYPE})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# qemu-user's name for the processor, unless the builder names the emulator, or this machine
# runs the programs itself: i386's on x86-64, which qemu-i386 would only make worse (its signal
# delivery corrupts the thread that a signal interrupts; MAINTAINING.md).
if(CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64" AND DEB_HOST_GNU_CPU MATCHES "^i[3-6]86$")
  set(runs_here TRUE)
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT runs_here)
  string(REGEX REPLACE "^i[3-6]86$" "i386" qemu_cpu ${DEB_HOST_GNU_CPU})
  string(REGEX REPLACE "^powerpc64le$" "ppc64le" qemu_cpu ${qemu_cpu})
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_cpu})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
