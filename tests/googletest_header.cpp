// Nothing of its own: the target that GoogleTest's header is precompiled in, once, for every
// test program to take (CMake's REUSE_FROM).
