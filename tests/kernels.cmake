# Each kernel the CPU runs against the portable one and the plain scan, and
# the files compiled for other instructions kept from leaking code into the
# rest of the program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME kernel_symbols
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernel_symbols_test.py ${CMAKE_NM}
          $<TARGET_FILE:edge_ratio_core>)
edge_ratio_unit_test(kernel_test)
target_compile_definitions(kernel_test PRIVATE
  EDGE_RATIO_FXX_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata/parse-number-fxx")
