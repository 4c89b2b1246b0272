# The man page renders with no warning of groff's (any output fails).
find_program(EDGE_RATIO_GROFF groff)
if(EDGE_RATIO_GROFF)
  add_test(NAME man_page
           COMMAND sh -c "out=$(\"$0\" -man -Tutf8 -ww -z \"$1\" 2>&1) && [ -z \"$out\" ] || { printf '%s\\n' \"$out\"; exit 1; }"
                   ${EDGE_RATIO_GROFF} ${PROJECT_SOURCE_DIR}/man/edge_ratio.1)
else()
  message(STATUS "groff not found: the man page is not checked")
endif()
