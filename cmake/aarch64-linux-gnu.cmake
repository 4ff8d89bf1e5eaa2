# 64-bit Arm, little-endian: Debian's cross compiler (g++-aarch64-linux-gnu),
# and the programs and tests run under qemu-user (qemu-user), which finds the
# target's shared libraries under /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(count_matches_triple aarch64-linux-gnu)
set(count_matches_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
