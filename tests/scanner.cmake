# The number grammars, the piecewise token reader, the fast paths and the
# token counter. The shared decimal-to-double data is read where the checkout
# has it, and that part skips where it does not.
edge_ratio_unit_test(scanner_test)
target_compile_definitions(scanner_test PRIVATE
  EDGE_RATIO_FXX_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata/parse-number-fxx")
