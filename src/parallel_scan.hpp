// The scan of a stream by several threads at once, in rounds of slices
// (see run_parallel); a regular file's is chunk_scan.hpp's.
#pragma once

#include <cstddef>

#include "scan_context.hpp"

namespace edge_ratio {

// Rounds of slices scanned at once by `threads` threads, from where
// `context` stands until the run ends or the stream does; the end itself,
// and what it leaves unfinished, is left to the serial scan. Each slice
// first counts its token starts; the counts place every slice in the token
// stream (see round_plan.hpp), and then each slice scans the records whose
// first token starts in it. The stream is read ahead by a thread of its
// own.
void run_parallel(scan_context& context, unsigned threads, std::size_t slice_size);

}  // namespace edge_ratio
