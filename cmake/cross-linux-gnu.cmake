# What the cross toolchains share; the including file sets
# count_matches_triple (the GNU triple of the compiler and of the directory
# that holds the target's libraries) and count_matches_qemu (the emulator).
set(CMAKE_C_COMPILER ${count_matches_triple}-gcc)
set(CMAKE_CXX_COMPILER ${count_matches_triple}-g++)

# Libraries and packages of the target only, never the build machine's: the
# GoogleTest built for the target is found by GTest_DIR (as .ci/cross gives
# it) or by its prefix added to CMAKE_FIND_ROOT_PATH.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${count_matches_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs are run by the emulator named here, not through
# binfmt_misc, which a build machine may not have set up: CTest, test
# discovery and the tests that start the program all run it this way.
find_program(count_matches_qemu_path NAMES ${count_matches_qemu} ${count_matches_qemu}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${count_matches_qemu_path} -L /usr/${count_matches_triple})
