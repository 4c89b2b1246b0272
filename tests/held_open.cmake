# Whole-program runs through a pipe and a pseudo-terminal whose writer keeps
# its end open: the answer or the error must come without the end of input,
# and endless bad tokens must end the run.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME held_open COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/held_open_test.py $<TARGET_FILE:edge_ratio>)
