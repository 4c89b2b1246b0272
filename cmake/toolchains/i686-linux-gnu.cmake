# i686 Linux with Debian's g++-i686-linux-gnu. An x86-64 kernel runs its
# programs natively, so the tests run on the real x87; the toolchain's own
# loader and libraries stand in for a 32-bit system. Where the kernel has no
# 32-bit support, configure with -Dedge_ratio_runner="qemu-i386;-L;/usr/i686-linux-gnu".
set(CMAKE_SYSTEM_PROCESSOR i686)
set(edge_ratio_triple i686-linux-gnu)
if(NOT DEFINED edge_ratio_runner)
  set(edge_ratio_runner /usr/${edge_ratio_triple}/lib/ld-linux.so.2 --library-path /usr/${edge_ratio_triple}/lib)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
