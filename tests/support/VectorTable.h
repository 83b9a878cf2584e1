#pragma once
// A data table whose cells live in plain vectors, grown on demand, for tests
// of what every table shares. A cell never written reads 0, as a table
// without storage does.

#include <cstdint>
#include <vector>

#include "core/table/Table.h"

namespace test {

class VectorTable : public Table {
 public:
  using Table::Table;

  void setCell(std::uint32_t row, std::uint32_t column, std::uint32_t word) override {
    if (row >= rows_.size()) rows_.resize(row + 1);
    if (column >= rows_[row].size()) rows_[row].resize(column + 1, 0);
    rows_[row][column] = word;
  }
  std::uint32_t cell(std::uint32_t row, std::uint32_t column) const override {
    if (row >= rows_.size() || column >= rows_[row].size()) return 0;
    return rows_[row][column];
  }
  // Columns given by type, named c0, c1, ...
  void setColumns(const std::vector<int>& types) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < types.size(); ++i) names.push_back("c" + std::to_string(i));
    config.column_names.value.set(names);
    config.column_types.value.set(types);
    config.column_count.value.set(static_cast<unsigned int>(types.size()));
  }

 private:
  std::vector<std::vector<std::uint32_t>> rows_;
};

}  // namespace test
