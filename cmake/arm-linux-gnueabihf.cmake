# Cross-builds for 32-bit ARM Linux with hardware floating point (Debian's armhf) with Debian's
# g++-arm-linux-gnueabihf:
#   cmake -S . -B build/armhf --toolchain cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# CTest runs the cross-built tests under qemu-user, with the target's C and C++ libraries from
# Debian's multiarch packages (libc6:armhf, libstdc++6:armhf): under the cross toolchain's own
# copies (qemu-arm -L /usr/arm-linux-gnueabihf) a program crashes at its first thread start.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
