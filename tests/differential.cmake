# The program against an exact model of the README, on generated inputs,
# and the model itself against hand-checked answers.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME differential
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/differential_test.py $<TARGET_FILE:edge_ratio>)
add_test(NAME model_selftest
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/exact_model_test.py)
