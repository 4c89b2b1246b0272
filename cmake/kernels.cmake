# The scan's kernels: the portable one everywhere, and on x86-64 the AVX2 and
# AVX-512 ones and the AVX2 one again for CPUs with AVX-512 and VBMI2, each
# file compiled for its own instructions only. Which one
# runs is decided at run time, so one binary serves every CPU.
#
# edge_ratio_add_kernels(TARGET SOURCE_DIR) adds them to TARGET and defines
# EDGE_RATIO_X86_KERNELS for it.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__x86_64__)
#error not x86-64
#endif
int main() { return 0; }" edge_ratio_targets_x86_64)

function(edge_ratio_add_kernels target source_dir)
  set(kernels ${source_dir}/kernels)
  target_sources(${target} PRIVATE ${kernels}/select.cpp ${kernels}/portable.cpp)
  if(edge_ratio_targets_x86_64)
    target_sources(${target} PRIVATE ${kernels}/x86/avx2.cpp ${kernels}/x86/avx512.cpp ${kernels}/x86/avx2_vbmi2.cpp
      ${kernels}/x86/avx2_vbmi2_wide.cpp)
    # No -mlzcnt: a CPU without it would read lzcnt as bsr and go on with
    # wrong counts instead of stopping.
    set(avx2_flags -mavx2 -mbmi -mbmi2 -mpopcnt)
    set_source_files_properties(${kernels}/x86/avx2.cpp PROPERTIES COMPILE_OPTIONS "${avx2_flags}")
    set(avx512_flags ${avx2_flags} -mavx512f -mavx512bw -mavx512dq -mavx512vl)
    set_source_files_properties(${kernels}/x86/avx512.cpp PROPERTIES COMPILE_OPTIONS "${avx512_flags}")
    # 256-bit vectors only, as in the AVX2 kernel they build again, but
    # where asked for by name: 512-bit ones cost clock speed on some of
    # these CPUs. GCC fills and copies memory with the widest it may use
    # unless told otherwise.
    set_source_files_properties(${kernels}/x86/avx2_vbmi2.cpp ${kernels}/x86/avx2_vbmi2_wide.cpp PROPERTIES COMPILE_OPTIONS
      "${avx512_flags};-mavx512vbmi2;-mprefer-vector-width=256;$<$<CXX_COMPILER_ID:GNU>:-mmove-max=256;-mstore-max=256>")
    target_compile_definitions(${target} PUBLIC EDGE_RATIO_X86_KERNELS=1)
  else()
    target_compile_definitions(${target} PUBLIC EDGE_RATIO_X86_KERNELS=0)
  endif()
endfunction()
