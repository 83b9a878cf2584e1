#include "formats/Format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Vertex.h"

namespace {

// A leaf that visits with one value, as a field does.
template <typename T>
class Leaf : public Vertex {
 public:
  explicit Leaf(T value) : value(std::move(value)) {}
  void visitGet(Format& format) const override { format.put(value); }
  void visitSet(Format& format) override { format.get(value); }
  T value;
};

template <typename T>
std::pair<std::uint32_t, std::uint32_t> bounds(T value) {
  FormatBounds format;
  format.fillFromVertex(Leaf<T>(std::move(value)));
  return {format.count, format.isArray};
}

TEST(FormatBounds, CountsAndArrayness) {
  using Answer = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(bounds(std::vector<double>()), Answer(0, 1));
  EXPECT_EQ(bounds(std::string(300, 'x')), Answer(1, 0));
  EXPECT_EQ(bounds(std::string()), Answer(1, 0));
  EXPECT_EQ(bounds(std::vector<bool>(10)), Answer(10, 1));
  EXPECT_EQ(bounds(std::vector<std::string>{"a", "b"}), Answer(2, 1));
  EXPECT_EQ(bounds(std::vector<std::uint16_t>(3)), Answer(3, 1));
  EXPECT_EQ(bounds(2.5), Answer(1, 0));
  EXPECT_EQ(bounds(static_cast<unsigned long long>(7)), Answer(1, 0));

  // Every put overwrites the answer of the one before.
  FormatBounds format;
  format.put(std::vector<int>(4));
  format.put(true);
  EXPECT_EQ(Answer(format.count, format.isArray), Answer(1, 0));
  EXPECT_NE(format.clone(), nullptr);
}

class Printing : public FormatBounds {
 public:
  void print(std::string& out) override { out += "abc"; }
  void memberName(const char* name) override { names.push_back(name); }
  std::vector<std::string> names;
};

TEST(Format, Defaults) {
  FormatBounds plain;
  EXPECT_EQ(plain.size(), 0u);
  Printing printing;
  EXPECT_EQ(printing.size(), 3u);

  // The string form reaches the character-string override.
  Format& asFormat = printing;
  asFormat.memberName(std::string("member"));
  EXPECT_EQ(printing.names, std::vector<std::string>{"member"});

  EXPECT_EQ(plain.flushToVertex(nullptr), nullptr);
  // Default gets leave the variable alone.
  Leaf<int> leaf(5);
  EXPECT_EQ(plain.flushToVertex(&leaf), &leaf);
  EXPECT_EQ(leaf.value, 5);
}

}  // namespace
