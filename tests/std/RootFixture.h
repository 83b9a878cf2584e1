#pragma once
// A fresh device root for every test of the file and archive functions, with
// the host path of a name inside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/DeviceRoot.h"

namespace test {

class RootFixture : public testing::Test {
 protected:
  std::string at(const std::string& relative) const { return root.dir() + "/" + relative; }

  DeviceRoot root;
};

// Directory listings come in the file system's order.
inline std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test
