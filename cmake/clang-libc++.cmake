# Builds with clang and LLVM's C++ library, libc++, so that the code stays portable beyond GCC
# and libstdc++:
#   cmake -S . -B build/clang --toolchain cmake/clang-libc++.cmake
# The system's GoogleTest is built against libstdc++: tests built this way need it built from
# source as well (-DWAKEUP_GOOGLETEST_FROM_SOURCE=ON, as scripts/test sets it).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
