# aarch64 Linux with Debian's g++-aarch64-linux-gnu; programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(edge_ratio_triple aarch64-linux-gnu)
set(edge_ratio_runner qemu-aarch64 -L /usr/${edge_ratio_triple})
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
