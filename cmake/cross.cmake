# What every cross build shares. A target's toolchain file sets CMAKE_SYSTEM_NAME,
# CMAKE_SYSTEM_PROCESSOR, the compilers, the emulator that runs its programs here, and
# `triplet`, the GNU name of the target system, then includes this.

# Headers and libraries for the target come only from its own root, and from the prefixes that
# the builder names (-DCMAKE_PREFIX_PATH=DIR: an install of the target's, found there as
# without a toolchain); programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
