# 64-bit x86 as a CPU without AVX and without the bit instructions of BMI
# (qemu-user's Nehalem, which has SSE4.2 and POPCNT): the build machine's
# compiler, and the programs and tests run under qemu-user. So the kernel
# table and the report's way of counting are chosen at start-up as on such a
# CPU, and an instruction that means another on it does so (TZCNT runs as
# BSF, which leaves its destination as it was for a source of 0).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(count_matches_qemu_path NAMES qemu-x86_64 qemu-x86_64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${count_matches_qemu_path} -cpu Nehalem)
