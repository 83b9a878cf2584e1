// The value container and its converting copy, and the wire forms of the
// values.

#include "epics/gdd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "epics/dbr.h"
#include "epics/gddAppFuncTable.h"

namespace {

TEST(Gdd, ScalarAndArrayPutsKeepTypeShapeAndValues) {
  gdd value(gdd_app::value);
  value.put(2.5);
  EXPECT_EQ(value.primitiveType(), aitEnumFloat64);
  EXPECT_TRUE(value.isScalar());
  EXPECT_EQ(value.elementCount(), 1u);

  const std::int16_t shorts[] = {1, -2, 3};
  value.putArray(shorts, 3);
  EXPECT_EQ(value.primitiveType(), aitEnumInt16);
  EXPECT_EQ(value.dimension(), 1u);
  std::uint32_t first = 9, count = 0;
  value.getBound(0, first, count);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 3u);
  double element = 0;
  ASSERT_TRUE(value.get(element, 1));
  EXPECT_EQ(element, -2.0);
  EXPECT_FALSE(value.get(element, 3));

  // The container owns a copy: the source may go.
  {
    std::vector<std::string> texts{"a", "bc"};
    value.putArray(texts.data(), texts.size());
  }
  std::string text;
  ASSERT_TRUE(value.getText(text));
  EXPECT_EQ(text, "a,bc");
}

TEST(Gdd, ConversionsBetweenTypes) {
  gdd value;
  // Integers wrap as C converts them; floating values saturate.
  value.put(std::int32_t(-1));
  std::uint32_t u32 = 0;
  ASSERT_TRUE(value.get(u32));
  EXPECT_EQ(u32, 4294967295u);
  value.put(1e12);
  std::int16_t s16 = 0;
  ASSERT_TRUE(value.get(s16));
  EXPECT_EQ(s16, 32767);
  // Numbers to text and back.
  value.put(0.1);
  std::string text;
  ASSERT_TRUE(value.get(text));
  EXPECT_EQ(text, "0.1");
  value.put(std::string_view(" -1 "));
  ASSERT_TRUE(value.get(u32));
  EXPECT_EQ(u32, 4294967295u);
  value.put(std::string_view("2.5e1"));
  double d = 0;
  ASSERT_TRUE(value.get(d));
  EXPECT_EQ(d, 25.0);
  value.put(std::string_view(""));
  ASSERT_TRUE(value.get(d));
  EXPECT_EQ(d, 0.0);
  // A text that is no number cannot be converted.
  value.put(std::string_view("abc"));
  EXPECT_FALSE(value.get(d));
}

TEST(Gdd, SmartCopyConvertsIntoTheDestinationsShape) {
  gdd src(gdd_app::value);
  const double values[] = {1.5, 2.5, 3.5};
  src.putArray(values, 3);
  src.setTimeStamp({100, 200});
  src.setStatSevr(kUndefinedAlarmStatus, kInvalidAlarmSeverity);

  gdd scalar(gdd_app::value, aitEnumInt32);
  ASSERT_EQ(smartCopy(scalar, src), S_casApp_success);
  std::int32_t first = 0;
  scalar.get(first);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(scalar.getTimeStamp(), (aitTimeStamp{100, 200}));
  EXPECT_EQ(scalar.getStat(), kUndefinedAlarmStatus);
  EXPECT_EQ(scalar.getSevr(), kInvalidAlarmSeverity);

  gdd longer(gdd_app::value, aitEnumFloat32, 1);
  longer.setBound(0, 0, 5);
  ASSERT_EQ(smartCopy(longer, src), S_casApp_success);
  EXPECT_EQ(longer.elementCount(), 5u);
  float f = -1;
  longer.get(f, 4);
  EXPECT_EQ(f, 0.0f);  // beyond the source: zero

  gdd dynamic(gdd_app::value, aitEnumFixedString, 1);  // count 0: the source's count
  ASSERT_EQ(smartCopy(dynamic, src), S_casApp_success);
  std::string text;
  dynamic.getText(text);
  EXPECT_EQ(text, "1.5,2.5,3.5");

  // Into a container, by application type.
  gdd proto = dbr::prototype(dbr::LONG, 1);
  ASSERT_EQ(smartCopy(proto, src), S_casApp_success);
  proto.member(gdd_app::value)->get(first);
  EXPECT_EQ(first, 1);

  gdd word;
  word.put(std::string_view("word"));
  gdd number(gdd_app::value, aitEnumFloat64);
  EXPECT_EQ(smartCopy(number, word), S_cas_noConvert);
  EXPECT_EQ(smartCopy(number, gdd()), S_cas_noConvert);
}

TEST(Gdd, TimeStampsCountFromTheEpicsEpoch) {
  const aitTimeStamp stamp = aitTimeStamp::fromUnixNs(631152000ull * 1000000000ull + 1500000000ull);
  EXPECT_EQ(stamp.secPastEpoch, 1u);
  EXPECT_EQ(stamp.nsec, 500000000u);
}

TEST(Gdd, ConversionFunctions) {
  gdd value;
  gdd_put_text(value, "text");
  EXPECT_EQ(value.primitiveType(), aitEnumString);
  EXPECT_TRUE(value.isScalar());
  gdd_put_uint32(value, 7);
  EXPECT_EQ(value.primitiveType(), aitEnumUint32);
  std::string text;
  ASSERT_TRUE(gdd_to_text(value, text));
  EXPECT_EQ(text, "7");
  const std::uint8_t bytes[] = {1, 0, 255};
  value.putArray(bytes, 3);
  ASSERT_TRUE(gdd_to_text(value, text));
  EXPECT_EQ(text, "1,0,255");
  EXPECT_FALSE(gdd_to_text(gdd(), text));
}

struct AttributePV {
  caStatus readValue(gdd& value) {
    value.put(3.0);
    return S_casApp_success;
  }
  caStatus readUnits(gdd& value) {
    value.put(std::string_view("MU"));
    return S_casApp_success;
  }
};

TEST(Gdd, ReadFunctionTableWalksContainers) {
  gddAppFuncTable<AttributePV> table;
  table.installReadFunc("value", &AttributePV::readValue);
  table.installReadFunc("units", &AttributePV::readUnits);
  AttributePV pv;
  gdd proto = gdd::container(0);
  gdd inner = gdd::container(0);
  inner.add(gdd(gdd_app::units));
  proto.add(gdd(gdd_app::value));
  proto.add(std::move(inner));
  ASSERT_EQ(table.read(pv, proto), S_casApp_success);
  std::string units;
  proto.member(gdd_app::units)->get(units);
  EXPECT_EQ(units, "MU");

  proto.add(gdd(gdd_app::precision));
  EXPECT_EQ(table.read(pv, proto), S_gddAppFuncTable_badType);
}

// Big-endian bytes of a payload, for comparing against the protocol's layout.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

TEST(Dbr, SizesOfEveryForm) {
  // Sizes of the value-less part plus one element, as the protocol defines
  // them, before the padding to 8.
  const std::size_t sizes[] = {40, 2,  4,  2,   1,  4,  8,  44, 6,  8,  6,   6,  8,  16,
                               52, 16, 16, 16,  16, 16, 24, 44, 26, 44, 424, 20, 40, 72,
                               44, 30, 52, 424, 22, 48, 88};
  for (std::uint16_t type = 0; type <= dbr::LAST; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(dbr::header_size(type) + dbr::element_size(type), sizes[type]);
    EXPECT_EQ(dbr::payload_size(type, 1), dbr::padded(sizes[type]));
  }
}

TEST(Dbr, EncodesTimeAndControlForms) {
  gdd proto = dbr::prototype(dbr::TIME_STRING - 7 + 6, 1);  // TIME_DOUBLE
  gdd& v = *proto.member(gdd_app::value);
  gdd source(gdd_app::value);
  source.put(0.1);
  source.setTimeStamp({0x01020304, 0x05060708});
  smartCopy(v, source);
  std::string out;
  dbr::encode(20, proto, out);
  std::string expected = bytes({0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0});
  std::uint64_t bits;
  const double tenth = 0.1;
  std::memcpy(&bits, &tenth, 8);
  for (int i = 7; i >= 0; --i) expected.push_back(static_cast<char>(bits >> (8 * i)));
  EXPECT_EQ(out, expected);

  // CTRL_DOUBLE: status, severity, precision, pad, units, 8 limits of 0, value.
  gdd ctrl = dbr::prototype(34, 1);
  ctrl.member(gdd_app::units)->put(std::string_view("longunits"));  // cut to 7 and the zero
  ctrl.member(gdd_app::precision)->put(std::int16_t(4));
  gdd unset(gdd_app::value);
  unset.put(0.0);
  unset.setStatSevr(kUndefinedAlarmStatus, kInvalidAlarmSeverity);
  smartCopy(*ctrl.member(gdd_app::value), unset);
  out.clear();
  dbr::encode(34, ctrl, out);
  ASSERT_EQ(out.size(), 88u);
  EXPECT_EQ(out.substr(0, 16), bytes({0, 17, 0, 3, 0, 4, 0, 0, 'l', 'o', 'n', 'g', 'u', 'n', 'i', 0}));
  EXPECT_EQ(out.substr(16), std::string(72, '\0'));

  // A 45-character text arrives as its first 39 characters and the zero.
  gdd text = dbr::prototype(dbr::STRING, 1);
  text.member(gdd_app::value)->put(std::string(45, 'x'));
  out.clear();
  dbr::encode(dbr::STRING, text, out);
  EXPECT_EQ(out, std::string(39, 'x') + std::string(1, '\0'));

  // Padding: three shorts are 6 bytes, sent as 8.
  gdd shorts = dbr::prototype(dbr::SHORT, 3);
  const std::int16_t values[] = {1, 2, -1};
  gdd s(gdd_app::value);
  s.putArray(values, 3);
  smartCopy(*shorts.member(gdd_app::value), s);
  out.clear();
  dbr::encode(dbr::SHORT, shorts, out);
  EXPECT_EQ(out, bytes({0, 1, 0, 2, 0xFF, 0xFF, 0, 0}));
}

TEST(Dbr, DecodesPlainTypesAndRejectsShortPayloads) {
  gdd value;
  const std::string longs = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2});
  ASSERT_TRUE(dbr::decode(dbr::LONG, 2, reinterpret_cast<const unsigned char*>(longs.data()), longs.size(), value));
  std::int32_t x = 0;
  value.get(x, 0);
  EXPECT_EQ(x, -1);
  value.get(x, 1);
  EXPECT_EQ(x, 2);
  EXPECT_FALSE(dbr::decode(dbr::LONG, 3, reinterpret_cast<const unsigned char*>(longs.data()), longs.size(), value));
  EXPECT_FALSE(dbr::decode(dbr::TIME_STRING, 1, reinterpret_cast<const unsigned char*>(longs.data()), 8, value));
  // A string write may end at its zero, short of the field's 40 bytes.
  const std::string short_text("ab\0\0\0\0\0\0", 8);
  ASSERT_TRUE(dbr::decode(dbr::STRING, 1, reinterpret_cast<const unsigned char*>(short_text.data()), 8, value));
  std::string read;
  value.get(read);
  EXPECT_EQ(read, "ab");
  EXPECT_FALSE(dbr::decode(dbr::STRING, 2, reinterpret_cast<const unsigned char*>(short_text.data()), 8, value));
  // A string without its zero is read no further than its field.
  const std::string text(48, 'y');
  ASSERT_TRUE(dbr::decode(dbr::STRING, 1, reinterpret_cast<const unsigned char*>(text.data()), text.size(), value));
  value.get(read);
  EXPECT_EQ(read, std::string(40, 'y'));
}

TEST(Dbr, NativeTypesOfThePrimitiveTypes) {
  const std::pair<aitEnum, int> table[] = {
      {aitEnumInt8, dbr::CHAR},     {aitEnumUint8, dbr::CHAR},      {aitEnumInt16, dbr::SHORT},
      {aitEnumUint16, dbr::SHORT},  {aitEnumInt32, dbr::LONG},      {aitEnumUint32, dbr::LONG},
      {aitEnumFloat32, dbr::FLOAT}, {aitEnumFloat64, dbr::DOUBLE},  {aitEnumFixedString, dbr::STRING},
      {aitEnumString, dbr::STRING}, {aitEnumInvalid, -1},           {aitEnumContainer, -1}};
  for (const auto& [ait, native] : table) EXPECT_EQ(dbr::native_type(ait), native) << int(ait);
}

}  // namespace
