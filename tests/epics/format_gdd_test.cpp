// The type contract between the tree's value types and Channel Access: what
// each type announces, what it delivers and what a client write stores.

#include <gtest/gtest.h>

#include "EpicsTestServer.h"
#include "epics/FormatAIT.h"
#include "epics/FormatGDD.h"

namespace test {
namespace {

template <typename T>
aitEnum announced(const T& value) {
  FormatAIT ait;
  ait.put(value);
  return ait.type;
}

template <typename T>
gdd delivered(const T& value) {
  gdd g;
  FormatGDD format(g);
  format.put(value);
  return g;
}

TEST(FormatAIT, AnnouncesOneTypePerSlot) {
  FormatAIT ait;
  EXPECT_EQ(ait.type, aitEnumString);
  const std::pair<std::function<void(Format&)>, aitEnum> table[] = {
      {[](Format& f) { f.put("text"); }, aitEnumString},
      {[](Format& f) { f.put(std::string("text")); }, aitEnumString},
      {[](Format& f) { f.put(true); }, aitEnumUint32},
      {[](Format& f) { f.put(std::int8_t(1)); }, aitEnumInt8},
      {[](Format& f) { f.put(std::uint8_t(1)); }, aitEnumUint8},
      {[](Format& f) { f.put(std::int16_t(1)); }, aitEnumInt16},
      {[](Format& f) { f.put(std::uint16_t(1)); }, aitEnumUint16},
      {[](Format& f) { f.put(std::int32_t(1)); }, aitEnumInt32},
      {[](Format& f) { f.put(std::uint32_t(1)); }, aitEnumUint32},
      {[](Format& f) { f.put(1LL); }, aitEnumInt32},
      {[](Format& f) { f.put(1ULL); }, aitEnumUint32},
      {[](Format& f) { f.put(1.0f); }, aitEnumFloat32},
      {[](Format& f) { f.put(1.0); }, aitEnumFloat32},
      {[](Format& f) { f.put(); }, aitEnumInvalid},
      {[](Format& f) { f.put(std::vector<std::string>{}); }, aitEnumString},
      {[](Format& f) { f.put(std::vector<bool>{}); }, aitEnumUint32},
      {[](Format& f) { f.put(std::vector<std::int8_t>{}); }, aitEnumInt8},
      {[](Format& f) { f.put(std::vector<std::uint8_t>{}); }, aitEnumUint8},
      {[](Format& f) { f.put(std::vector<std::int16_t>{}); }, aitEnumInt16},
      {[](Format& f) { f.put(std::vector<std::uint16_t>{}); }, aitEnumUint16},
      {[](Format& f) { f.put(std::vector<std::int32_t>{}); }, aitEnumInt32},
      {[](Format& f) { f.put(std::vector<std::uint32_t>{}); }, aitEnumUint32},
      {[](Format& f) { f.put(std::vector<long long>{}); }, aitEnumInt32},
      {[](Format& f) { f.put(std::vector<unsigned long long>{}); }, aitEnumUint32},
      {[](Format& f) { f.put(std::vector<float>{}); }, aitEnumFloat32},
      {[](Format& f) { f.put(std::vector<double>{}); }, aitEnumFloat32},
  };
  int slot = 0;
  for (const auto& [put, type] : table) {
    SCOPED_TRACE(slot++);
    FormatAIT f;
    put(f);
    EXPECT_EQ(f.type, type);
  }
  EXPECT_NE(FormatAIT().clone(), nullptr);
}

TEST(FormatGDD, DeliversTheTypesOfTheContract) {
  // A double is announced as a 32-bit float and delivered as a 64-bit one.
  EXPECT_EQ(announced(0.1), aitEnumFloat32);
  gdd g = delivered(0.1);
  EXPECT_EQ(g.primitiveType(), aitEnumFloat64);
  double d = 0;
  g.get(d);
  EXPECT_EQ(d, 0.1);
  // A bool: unsigned 32-bit announced, signed 32-bit 0 or 1 delivered.
  g = delivered(true);
  EXPECT_EQ(g.primitiveType(), aitEnumInt32);
  std::int32_t i = 0;
  g.get(i);
  EXPECT_EQ(i, 1);
  // 64-bit integers: their low 32 bits.
  g = delivered((1LL << 32) + 5);
  EXPECT_EQ(g.primitiveType(), aitEnumInt32);
  g.get(i);
  EXPECT_EQ(i, 5);
  g = delivered(std::vector<unsigned long long>{(1ULL << 32) + 9});
  EXPECT_EQ(g.primitiveType(), aitEnumUint32);
  std::uint32_t u = 0;
  g.get(u);
  EXPECT_EQ(u, 9u);
  // A vector of bool: unsigned 8-bit 0 or 1.
  g = delivered(std::vector<bool>{true, false, true});
  EXPECT_EQ(g.primitiveType(), aitEnumUint8);
  std::string text;
  g.getText(text);
  EXPECT_EQ(text, "1,0,1");
  // Vectors keep their count, one element included; the value is an array.
  g = delivered(std::vector<double>{4.5});
  EXPECT_EQ(g.dimension(), 1u);
  EXPECT_EQ(g.elementCount(), 1u);
  g = delivered(std::vector<double>{1.5, 2.5});
  EXPECT_EQ(g.elementCount(), 2u);
  g = delivered(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(g.primitiveType(), aitEnumString);
  g.getText(text);
  EXPECT_EQ(text, "a,b");
  // Texts are copied.
  g = delivered("pointer");
  g.get(text);
  EXPECT_EQ(text, "pointer");
  // No type: nothing is put.
  g = gdd();
  FormatGDD(g).put();
  EXPECT_EQ(g.primitiveType(), aitEnumInvalid);
  gdd target;
  EXPECT_EQ(FormatGDD(target).clone(), nullptr);
}

TEST(FormatGDD, ClientWritesConvertIntoTheFieldsType) {
  auto written = [](auto value) {
    gdd g;
    g.put(value);
    return g;
  };
  {
    gdd g = written(std::int32_t(-1));
    FormatGDD f(g);
    long long ll = 0;
    f.get(ll);
    EXPECT_EQ(ll, -1);
    unsigned long long ull = 0;
    f.get(ull);
    EXPECT_EQ(ull, 4294967295ULL);
    EXPECT_TRUE(f.converted());
  }
  {
    gdd g = written(std::string_view("1"));
    FormatGDD f(g);
    bool b = false;
    f.get(b);
    EXPECT_TRUE(b);
    g.put(std::string_view("0"));
    f.get(b);
    EXPECT_FALSE(b);
    std::string text;
    f.get(text);
    EXPECT_EQ(text, "0");
  }
  {
    gdd g = written(2.75);
    FormatGDD f(g);
    float x = 0;
    f.get(x);
    EXPECT_EQ(x, 2.75f);
    std::int16_t s = 0;
    f.get(s);
    EXPECT_EQ(s, 2);
    std::string text;
    f.get(text);
    EXPECT_EQ(text, "2.75");
  }
  {
    gdd g = written(std::string_view("not a number"));
    FormatGDD f(g);
    double d = 1;
    f.get(d);
    EXPECT_FALSE(f.converted());
    EXPECT_EQ(d, 0.0);
  }
  // Vectors, text pointers and values of no type take nothing.
  {
    gdd g = written(3.0);
    FormatGDD f(g);
    std::vector<double> v{1.0};
    f.get(v);
    EXPECT_EQ(v, std::vector<double>{1.0});
    const char* p = "kept";
    f.get(p);
    EXPECT_STREQ(p, "kept");
  }
  FormatAIT ait;
  ait.put(std::vector<double>{});
  EXPECT_FALSE(ait.writable);
  ait.put("text");
  EXPECT_FALSE(ait.writable);
  ait.put();
  EXPECT_FALSE(ait.writable);
  ait.put(std::string());
  EXPECT_TRUE(ait.writable);
}

}  // namespace
}  // namespace test
