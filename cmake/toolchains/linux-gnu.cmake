# Shared by the per-architecture toolchain files: Debian's cross compiler for
# `edge_ratio_triple`, its libraries and headers under /usr/TRIPLE, and
# `edge_ratio_runner` in front of every test program that CTest starts (and
# of the program in the Python tests).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${edge_ratio_triple}-gcc)
set(CMAKE_CXX_COMPILER ${edge_ratio_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${edge_ratio_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${edge_ratio_runner})
