#pragma once
// The texts of one column of a query's rows, in row order.

#include <string>
#include <vector>

#include "sql/SqliteWrapper.h"

namespace test {

inline std::vector<std::string> column_texts(const SqliteWrapper::Rows& rows, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(SqliteWrapper::cellText(row, name));
  return out;
}

}  // namespace test
