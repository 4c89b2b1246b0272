# The arithmetic's tests. MPFR, where present, gives an independent reference
# that needs no x87; without it the test builds and skips that part.
edge_ratio_unit_test(extended_test)

find_library(MPFR_LIBRARY mpfr)
find_library(GMP_LIBRARY gmp)
find_path(MPFR_INCLUDE_DIR mpfr.h)
if(MPFR_LIBRARY AND GMP_LIBRARY AND MPFR_INCLUDE_DIR)
  target_include_directories(extended_test PRIVATE ${MPFR_INCLUDE_DIR})
  target_link_libraries(extended_test PRIVATE ${MPFR_LIBRARY} ${GMP_LIBRARY})
  target_compile_definitions(extended_test PRIVATE EDGE_RATIO_HAVE_MPFR=1)
else()
  message(STATUS "MPFR not found: extended_test runs without its MPFR reference")
  target_compile_definitions(extended_test PRIVATE EDGE_RATIO_HAVE_MPFR=0)
endif()
