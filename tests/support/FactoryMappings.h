#pragma once
// The packet words a board's channels read come from its factory and tester
// pin tables: each must name every input exactly once, or two channels would
// read one input and another input none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "devices/PinMappingIO.h"

namespace test {

inline void expect_factory_mappings_are_permutations(PinMappingSelectIO& mode, std::size_t channels) {
  std::vector<std::int32_t> every(channels);
  std::iota(every.begin(), every.end(), 0);
  for (PinMappingIO* table : {&mode.default_mapping, &mode.ut_mapping}) {
    std::vector<std::int32_t> mapping = table->mapping();
    EXPECT_NE(mapping, every) << table->getName() << " is no mapping of its own";
    std::sort(mapping.begin(), mapping.end());
    EXPECT_EQ(mapping, every) << table->getName();
  }
}

}  // namespace test
