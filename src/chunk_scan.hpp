// The scan of a regular file by several threads at once, in chunks that
// each thread reads and scans on its own (see chunk_plan.hpp).
#pragma once

#include <cstddef>

#include "scan_context.hpp"

namespace edge_ratio {

struct chunk_options {
    unsigned threads = 1;
    std::size_t chunk_size = std::size_t{1} << 18;
    // For tests: every guess is made wrong, so that each chunk is scanned
    // again from where the one before stopped.
    bool wrong_guesses = false;
    // A file's threads each kept on a CPU of their own (see chunk_scan::run).
    bool keep_on_cpus = true;
    // For tests: no thread counts the tokens of the chunk it takes; a
    // thread that waits for a count counts that chunk at once (see
    // chunk_scan::help_count).
    bool help_at_once = false;
};

// Chunks scanned from where `context` stands, up to the file's size when
// opened, while each one joins the one before: whole records, on the
// scan's own records after the header. Leaves `context` where the chunks
// joined end, at a record boundary (as it was, if none joined), for the
// serial scan to go on; that includes the end of the input, an error, the
// last record, and any chunk a scan cannot finish.
void run_chunks(scan_context& context, const chunk_options& options);

}  // namespace edge_ratio
