# What every cross build shares. A target's toolchain file sets CMAKE_SYSTEM_NAME,
# CMAKE_SYSTEM_PROCESSOR, the compilers, the emulator that runs its programs here, and
# `triplet`, the GNU name of the target system, then includes this.

# Headers and libraries for the target come only from its own root; programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
