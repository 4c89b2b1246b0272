# Threads on the group's own stacks: each body runs once, on a stack that
# holds what the scan's deepest calls need.
edge_ratio_unit_test(thread_group_test)
