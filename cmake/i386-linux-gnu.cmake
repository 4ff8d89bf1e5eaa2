# 32-bit x86, run natively: the build machine's g++ (or clang++, given as
# CMAKE_CXX_COMPILER) with -m32. Needs Debian's libc6-dev-i386,
# lib32gcc-12-dev and lib32stdc++-12-dev (or g++-multilib, which pulls them
# in but cannot be installed beside Debian's cross compilers).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# The kernel's x86 headers serve both word sizes; without g++-multilib
# nothing puts them where a -m32 compile looks (<asm/...>), so a directory of
# the build gets a link to them.
if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
  set(count_matches_asm_dir ${CMAKE_BINARY_DIR}/i386-kernel-headers)
  file(MAKE_DIRECTORY ${count_matches_asm_dir})
  file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm ${count_matches_asm_dir}/asm SYMBOLIC)
  string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${count_matches_asm_dir}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${count_matches_asm_dir}")
endif()
