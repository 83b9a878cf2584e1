// The cell types of data tables: parsing, and the JSON and MessagePack forms
// of values, cells and rows.

#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "core/table/table_data_type.h"
#include "support/CapturedOutput.h"

namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  // unsigned char keeps a byte such as 0xbf from being sign-extended and printed as ffffffbf.
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x ", c);
    out += buffer;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(TableDataTypeTest, ParsesByType) {
  EXPECT_EQ(parseTableValue(Boolean, "true"), 1u);
  EXPECT_EQ(parseTableValue(Boolean, "0"), 0u);
  EXPECT_EQ(parseTableValue(Int32, "-33"), static_cast<std::uint32_t>(-33));
  // The prefix sets the base: 0x1F is 31 and 010 is octal 8.
  EXPECT_EQ(parseTableValue(UInt32, "0x1F"), 31u);
  EXPECT_EQ(parseTableValue(UInt32, "010"), 8u);
  EXPECT_EQ(parseTableValue(Float32, "1.5"), 0x3FC00000u);
  test::CapturedOutput out;
  EXPECT_EQ(parseTableValue(7, "12"), 0u);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: unknown table data type"});
}

TEST(TableDataTypeTest, WritesJSON) {
  std::string out;
  // The writers append to out, which is why the test adds commas and clears it between checks.
  writeTableValueJSON(Int32, EmptyCell, out);
  EXPECT_EQ(out, "\"NaN\"");
  out.clear();
  writeTableValueJSON(Boolean, 0x100, out);  // the low byte is read
  out += ",";
  // Above 2147483647, so a signed conversion would print a negative number.
  writeTableValueJSON(UInt32, 4000000000u, out);
  out += ",";
  writeTableValueJSON(Float32, 0xBFC00000u, out);
  EXPECT_EQ(out, "false,4000000000,-1.5");

  out.clear();
  TableCell{2, 1, Int32, static_cast<std::uint32_t>(-5)}.writeJSON(out);
  EXPECT_EQ(out, "[2,1,-5]");
  TableCell cell;
  // The text carries no type, so the reader takes it from the list by column: column 1 is Int32,
  // and -5 comes back as an integer.
  ASSERT_TRUE(cell.readJSON(out, {Float32, Int32}));
  EXPECT_EQ(cell.row, 2u);
  EXPECT_EQ(cell.column, 1u);
  EXPECT_EQ(cell.value, static_cast<std::uint32_t>(-5));
  ASSERT_TRUE(cell.readJSON("[0,0,\"NaN\"]", {Float32}));
  EXPECT_EQ(cell.value, EmptyCell);

  out.clear();
  writeCellsRowJSON({{4, 0, Int32, 1}, {4, 1, Boolean, 1}, {4, 2, Float32, EmptyCell}}, out);
  EXPECT_EQ(out, "[4,[1,true,\"NaN\"]]");
}

TEST(TableDataTypeTest, WritesMessagePackInTheSmallestForm) {
  struct Case {
    std::uint32_t type;
    std::uint32_t word;
    const char* bytes;
  };
  // 2.0 has no fraction and packs like the integer 2 in one byte, while -1.5 needs a marker and
  // its four bytes, highest first. -33 is one below the one-byte range and takes two; 300 is
  // 0x012c and does not fit in eight bits.
  const Case cases[] = {
      {Float32, 0x40000000u, "02"},                 // 2.0
      {Float32, 0xBFC00000u, "ca bf c0 00 00"},     // -1.5
      {Int32, static_cast<std::uint32_t>(-33), "d0 df"},
      {UInt32, 300, "cd 01 2c"},
      {Boolean, 1, "c3"},
      {Boolean, 0, "c2"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeTableValueMsgPack(c.type, c.word, out);
    EXPECT_EQ(hex(out), c.bytes);
  }

  // A cell and a row decode as a stream of values.
  std::string bytes;
  // No array encloses the values: the cell gives 3, 1, -1.5 and the row, appended to the same
  // string, gives 9, -33, 300, true.
  TableCell{3, 1, Float32, 0xBFC00000u}.writeMsgPack(bytes);
  writeCellsRowMsgPack({{9, 0, Int32, static_cast<std::uint32_t>(-33)}, {9, 1, UInt32, 300}, {9, 2, Boolean, 1}},
                       bytes);
  std::size_t offset = 0;
  // Each call moves offset past one value, so the last check shows that no byte is left over.
  auto next = [&] { return msgpack::unpack(bytes.data(), bytes.size(), offset); };
  EXPECT_EQ(next().get().as<unsigned>(), 3u);
  EXPECT_EQ(next().get().as<unsigned>(), 1u);
  EXPECT_FLOAT_EQ(next().get().as<float>(), -1.5f);
  EXPECT_EQ(next().get().as<unsigned>(), 9u);
  EXPECT_EQ(next().get().as<int>(), -33);
  EXPECT_EQ(next().get().as<unsigned>(), 300u);
  EXPECT_TRUE(next().get().as<bool>());
  EXPECT_EQ(offset, bytes.size());
}

}  // namespace
