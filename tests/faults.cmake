# Whole-program runs where the environment or the input goes wrong: broken
# streams, a dying writer, cut and odd inputs, huge tokens and lines, a start
# offset, and a file that shrinks while it is read.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME faults COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/faults_test.py $<TARGET_FILE:edge_ratio>)
