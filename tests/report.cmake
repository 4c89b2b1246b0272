# The answer's two-decimal text and the quoting of tokens in messages.
edge_ratio_unit_test(report_test)
