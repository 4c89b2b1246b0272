# Planning a round of slices and joining their results, with no threads.
edge_ratio_unit_test(round_plan_test)
