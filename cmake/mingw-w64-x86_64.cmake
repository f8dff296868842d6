# Cross-builds a 64-bit Windows console program with Debian's mingw-w64, POSIX-threads variant
# (the one whose C++ library has std::thread):
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

# CTest runs the cross-built tests under Wine.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH root)
set(CMAKE_CROSSCOMPILING_EMULATOR ${root}/scripts/under-wine)

include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
