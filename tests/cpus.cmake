# The CPU count: affinity and cgroup quotas, from the files' text.
edge_ratio_unit_test(cpus_test)
