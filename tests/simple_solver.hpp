// The plain form of the whole job on bytes in memory: one token at a time,
// no fast paths, no threads. The tests and fuzzers hold the program to it.
#pragma once

#include <string_view>

#include "driver.hpp"

namespace edge_ratio {

solve_result solve_simple(std::string_view input);

}  // namespace edge_ratio
