# riscv64 Linux with Debian's g++-riscv64-linux-gnu; programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(edge_ratio_triple riscv64-linux-gnu)
set(edge_ratio_runner qemu-riscv64 -L /usr/${edge_ratio_triple})
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
