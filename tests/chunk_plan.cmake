# Guessing where chunks' records begin and joining them, with no threads.
edge_ratio_unit_test(chunk_plan_test)
