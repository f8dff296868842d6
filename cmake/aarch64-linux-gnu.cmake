# Cross-builds for 64-bit ARM Linux (Debian's arm64) with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# CTest runs the cross-built tests under qemu-user, which finds the target's C and C++ libraries
# where Debian's multiarch packages put them (libc6:arm64, libstdc++6:arm64).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
