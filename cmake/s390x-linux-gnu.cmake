# IBM Z, 64-bit big-endian: Debian's cross compiler (g++-s390x-linux-gnu),
# and the programs and tests run under qemu-user (qemu-user), which finds the
# target's shared libraries under /usr/s390x-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(count_matches_triple s390x-linux-gnu)
set(count_matches_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
