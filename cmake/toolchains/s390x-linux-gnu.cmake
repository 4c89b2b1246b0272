# s390x Linux with Debian's g++-s390x-linux-gnu; programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(edge_ratio_triple s390x-linux-gnu)
set(edge_ratio_runner qemu-s390x -L /usr/${edge_ratio_triple})
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
