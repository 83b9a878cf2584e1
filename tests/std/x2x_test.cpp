/*
 * Pins down how values are written as JSON, plain text and MessagePack, and how JSON and plain
 * text are read back. Small templates wrap the writers, which append to a string, and the readers,
 * which fill an existing value, so that a check fits in one expression. Round trips compare the
 * written text first and then the value read from it. MessagePack has no reader here, so the
 * msgpack library decodes the bytes.
 */
#include "std/x2x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fmt/format.h>
#include <msgpack.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

template <typename T>
std::string json(const T& value) {
  std::string out;
  x2x::to_json(value, out);
  return out;
}

template <typename T>
std::string text(const T& value) {
  std::string out;
  x2x::to_string(value, out);
  return out;
}

template <typename T>
std::string mpack(const T& value) {
  std::string out;
  x2x::to_mpack(value, out);
  return out;
}

// start is what the reader finds in its target, which tells a value left alone from one
// overwritten: "abc" over the double 7.5 gives 7.5, while "abc" over the int32 5 gives 0.
template <typename T>
T read_json(StringView in, T start = T{}) {
  T value = start;
  x2x::from_json(in, value);
  return value;
}

template <typename T>
T read_text(StringView in, T start = T{}) {
  T value = start;
  x2x::from_string(in, value);
  return value;
}

// Going through unsigned char keeps b >> 4 between 0 and 15; as a negative char, 0xC3 would index
// before the table. With a space between bytes, n bytes take 3n - 1 characters.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Writes value as JSON, checks the text, reads it back and checks the value.
template <typename T>
void json_round_trip(const T& value, const std::string& expected) {
  // The value read back starts as T{}, so a reader that does nothing is caught except where the
  // value equals T{}, such as 0 or an empty list. NaN cannot be checked this way, as it differs
  // from itself.
  std::string written = json(value);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(read_json<T>(written), value) << expected;
}

// ------------------------------------------------------- the "JSON Test" set

TEST(X2x, JsonSelfTestBooleans) {
  EXPECT_EQ(json(false), "false");
  EXPECT_EQ(json(true), "true");
  // The start value is the opposite of the expected one, so a reader that ignores the input fails.
  for (const char* in : {"true", "1", "1 ", "1\n", "1\r", "1\r\n", " \r\n1 \r\n"})
    EXPECT_TRUE(read_json<bool>(in, false)) << '"' << in << '"';
  for (const char* in : {"false", "false ", "false\n", "false\r", "false\r\n", "0", "0 ", "0\n", "0\r", "0\r\n",
                         " \r\n0 \r\n"})
    EXPECT_FALSE(read_json<bool>(in, true)) << '"' << in << '"';
}

TEST(X2x, JsonSelfTestIntegers) {
  for (std::uint8_t v : {0, 1, 16, 255}) json_round_trip(v, std::to_string(v));
  for (const char* in : {"255\n", "255\r\n", " 255 "}) EXPECT_EQ(read_json<std::uint8_t>(in), 255) << in;
  json_round_trip(std::int8_t(-127), "-127");
  json_round_trip(std::int8_t(127), "127");
  json_round_trip(std::uint16_t(256), "256");
  json_round_trip(std::uint16_t(64000), "64000");
  json_round_trip(std::int16_t(-1270), "-1270");
  json_round_trip(std::int16_t(1270), "1270");
  json_round_trip(std::uint32_t(256), "256");
  json_round_trip(std::uint32_t(6400000), "6400000");
  json_round_trip(std::int32_t(-127000), "-127000");
  json_round_trip(std::int32_t(127000), "127000");
  json_round_trip(std::uint64_t(2560000), "2560000");
  json_round_trip(std::uint64_t(6400000000), "6400000000");
  json_round_trip(std::int64_t(-127000000000), "-127000000000");
  json_round_trip(std::int64_t(127000000000), "127000000000");
  // long long can be a different type from std::int64_t even at the same width, so both spellings
  // have to find a writer and a reader.
  json_round_trip(static_cast<unsigned long long>(6400000000), "6400000000");
  json_round_trip(static_cast<long long>(-127000000000), "-127000000000");

  json_round_trip(std::int8_t(42), "42");
  json_round_trip(std::uint8_t(42), "42");
  json_round_trip(std::int16_t(42), "42");
  json_round_trip(std::uint16_t(42), "42");
  json_round_trip(std::int32_t(42), "42");
  json_round_trip(std::uint32_t(42), "42");
  json_round_trip(std::int64_t(42), "42");
  json_round_trip(std::uint64_t(42), "42");
  json_round_trip(42.0f, "42");
  json_round_trip(42.0, "42");
}

TEST(X2x, JsonSelfTestFloatingPoint) {
  EXPECT_EQ(json(-2.55f), "-2.55");
  EXPECT_EQ(json(-2.55), "-2.55");
  for (const char* in : {"-4.526e-5", "-4.526e-5\n", "-4.526e-5\r\n"}) {
    EXPECT_EQ(read_json<float>(in), -4.526e-5f) << in;
    EXPECT_EQ(read_json<double>(in), -4.526e-5) << in;
  }
  EXPECT_EQ(read_json<float>(json(-0.000000000000001f)), -0.000000000000001f);
  EXPECT_EQ(read_json<double>(json(-0.000000000000001)), -0.000000000000001);
}

TEST(X2x, JsonSelfTestStringsAndVectors) {
  // Nine characters: the newline and the two quotes each gain a backslash, and the outer quotes
  // bring the JSON form to 14.
  const std::string self_test = "foo\n\"bar\"";
  ASSERT_EQ(self_test.size(), 9u);
  json_round_trip(self_test, "\"foo\\n\\\"bar\\\"\"");

  // std::vector<bool> hands out proxies instead of bool references, so it does not follow the same
  // path as other lists by itself.
  json_round_trip(std::vector<bool>{true, false, true}, "[true,false,true]");
  json_round_trip(std::vector<double>{1.0, -2.0, 0.356}, "[1,-2,0.356]");
  json_round_trip(std::vector<std::string>{"foo", "bar", "biz"}, R"(["foo","bar","biz"])");
  json_round_trip(std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}}, R"([["a","b"],["c","d"]])");
  json_round_trip(std::vector<int>{}, "[]");
  json_round_trip(std::vector<std::uint16_t>{1, 65535}, "[1,65535]");
}

// --------------------------------------------------------------- plain text

TEST(X2x, IntegersHaveNoLeadingZeros) {
  // The values sit on both sides of a change in the digit count and of the 32-bit limit;
  // 10000000000000001 also shows that zeros inside a number are kept.
  struct Case {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {999, "999"},
      {1000, "1000"},
      {9999, "9999"},
      {10000, "10000"},
      {100000, "100000"},
      {1000000, "1000000"},
      {10000000, "10000000"},
      {99999999, "99999999"},
      {100000000, "100000000"},
      {1234567890, "1234567890"},
      {4294967295, "4294967295"},
      {4294967296, "4294967296"},
      {9999999999999999, "9999999999999999"},
      {10000000000000000, "10000000000000000"},
      {10000000000000001, "10000000000000001"},
      {18446744073709551615u, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.value), c.text);
    if (c.value <= UINT32_MAX) {
      EXPECT_EQ(text(static_cast<std::uint32_t>(c.value)), c.text);
    }
  }
  // The lowest value has no positive counterpart in its own type: negating -2147483648 as an int32
  // overflows.
  EXPECT_EQ(text(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(text(std::numeric_limits<std::int32_t>::max()), "2147483647");
  EXPECT_EQ(text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(text(std::int8_t(-128)), "-128");
  EXPECT_EQ(text(std::uint8_t(200)), "200");  // a number, never a character

  std::string appended = "x=";
  x2x::append_decimal(std::int32_t(-5), appended);
  x2x::append_decimal(std::uint64_t(7), appended);
  EXPECT_EQ(appended, "x=-57");
}

TEST(X2x, FloatingPointShortestForm) {
  // The notation changes with size: 1e15 is written out and 1e16 takes an exponent, as does
  // 0.00001 but not 0.0001. Exponents have at least two digits, and the sign of zero and of NaN is
  // kept.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {-2.0, "-2"},
      {0.356, "0.356"},
      {-2.55, "-2.55"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-1e-15, "-1e-15"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.value), c.text);
  EXPECT_EQ(text(0.1f), "0.1");  // the shortest form of the float, not of its double
  EXPECT_EQ(text(16777216.0f), "16777216");

  // JSON has no form for NaN or infinity, so null takes their place, and in a list the element
  // keeps its position.
  EXPECT_EQ(json(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(json(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json(std::vector<double>{1.5, NAN}), "[1.5,null]");
}

// Whole numbers take a shortcut past the float algorithm; it must print what
// the shortest-form writer prints.
TEST(X2x, WholeNumbersMatchShortestForm) {
  std::mt19937_64 generator(1);
  // Values around 1e15 for doubles and 1e7 for floats are listed by hand, as random ones would
  // hardly hit them. 9007199254740993 is 2^53 + 1, which a double rounds to the even neighbour
  // ending in 992.
  std::vector<double> doubles = {999999999999999.0, -999999999999999.0, 1e15, 1e15 - 1, 9007199254740993.0, 0.0};
  std::vector<float> floats = {9999999.0f, -9999999.0f, 1e7f, 16777216.0f, 0.0f};
  for (int i = 0; i < 20000; ++i) {
    // Picking the number of digits first gives short numbers a fair share; drawn evenly from the
    // widest range, nearly all would have 14 or 15 digits.
    int digits = static_cast<int>(generator() % 16);
    double magnitude = std::pow(10.0, digits);
    // Truncating a value such as -0.4 gives -0.0, so the random set also checks that the sign of
    // zero survives.
    double whole = std::trunc(std::uniform_real_distribution<double>(-magnitude, magnitude)(generator));
    doubles.push_back(whole);
    floats.push_back(static_cast<float>(whole));
  }
  for (double d : doubles) ASSERT_EQ(text(d), fmt::format("{}", d));
  for (float f : floats) ASSERT_EQ(text(f), fmt::format("{}", f));
}

TEST(X2x, JsonStringEscapes) {
  // The length is given because the NUL after d would otherwise end the text; the last two of the
  // twelve bytes are one UTF-8 character.
  const std::string raw("a\tb\rc\\d\0e\x01\xC3\xA9", 12);
  // \n, " and \ escaped by name, other control characters by number; NUL
  // dropped; valid UTF-8 as it is.
  EXPECT_EQ(json(raw), "\"a\\u0009b\\u000dc\\\\de\\u0001\xC3\xA9\"");
  EXPECT_EQ(json("plain"), "\"plain\"");
  EXPECT_EQ(json(StringView("say \"hi\"")), R"("say \"hi\"")");
  EXPECT_EQ(text(std::string("raw \"text\"")), "raw \"text\"");
  EXPECT_EQ(text("c-string"), "c-string");
}

// Texts may hold any bytes (a packed message, a device's reply); their JSON
// form must still be UTF-8 without raw control characters, or a browser's
// reader refuses the whole message.
TEST(X2x, JsonStringsAreValidUtf8WhateverTheBytes) {
  const std::string replacement = "\xEF\xBF\xBD";
  // written leaves out the outer quotes, which the loop adds. In the packed message C3 opens a
  // two-byte character, but 0A cannot continue it: C3 alone is replaced, and 0A is looked at
  // afresh and becomes \n. 7F stays raw, since JSON requires escapes just for control characters
  // below 0x20.
  struct Case {
    std::string raw;
    std::string written;
  } cases[] = {
      // Valid texts are kept, from one to four bytes a character.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      // A packed message: 300, true and four 10s.
      {std::string("\xCD\x01\x2C\xC3\x0A\x0A\x0A\x0A"), replacement + "\\u0001," + replacement + "\\n\\n\\n\\n"},
      // Each byte of a broken or forbidden sequence is replaced on its own.
      {"\x80\xBF", replacement + replacement},
      {"\xC0\xAF", replacement + replacement},                          // overlong "/"
      {"\xE0\x80\xAF", replacement + replacement + replacement},       // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},       // a surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // beyond U+10FFFF
      {"\xF5x", replacement + "x"},
      {"ab\xE2\x82", "ab" + replacement + replacement},                // cut short at the end
      {"\xE2\x82x", replacement + replacement + "x"},
      {std::string("\x1F\x7F", 2), "\\u001f\x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.raw), "\"" + c.written + "\"") << c.raw;
  }
  // Control characters come back from their escapes; other escapes of that
  // form stay as they are.
  for (const std::string text : {"tab\there", "cr\r and \x01 and \x1F"}) EXPECT_EQ(read_json<std::string>(json(text)), text);
  EXPECT_EQ(read_json<std::string>(R"("\u0000 \u0020 \u00zz \u001")"), R"(\u0000 \u0020 \u00zz \u001)");
}

// The body comes without its outer quotes. Escapes are taken in pairs from the left, so \\n is a
// backslash followed by n and not a newline, and a lone backslash at the end is kept.
TEST(X2x, Unescape) {
  struct Case {
    const char* body;
    const char* decoded;
  } cases[] = {
      {R"(a\\b)", R"(a\b)"},
      {R"(line\nnext)", "line\nnext"},
      {R"(\"q\")", "\"q\""},
      {R"(\t\r\/\u0041)", R"(\t\r\/\u0041)"},
      {R"(end\)", R"(end\)"},
      {R"(\\n)", R"(\n)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Unlike the writers, unescape replaces what the string held.
    std::string out = "previous";
    x2x::unescape(c.body, out);
    EXPECT_EQ(out, c.decoded) << c.body;
  }
}

// ------------------------------------------------------------------ readers

TEST(X2x, ReaderCorners) {
  EXPECT_TRUE(read_json<bool>("False"));  // only lower-case false is false
  EXPECT_TRUE(read_json<bool>("null"));
  EXPECT_TRUE(read_json<bool>("no"));
  EXPECT_TRUE(read_json<bool>("x"));
  // Blank input counts as false and overwrites the start value, whereas unknown words count as
  // true.
  EXPECT_FALSE(read_json<bool>("", true));
  EXPECT_FALSE(read_json<bool>(" \t ", true));
  EXPECT_FALSE(read_json<bool>(StringView("false\0", 6), true));  // a final NUL is ignored

  // The accepted base depends on the type: int32 reads decimal and stops at the x, giving 0, while
  // uint32 and the 64-bit types take 0x as hexadecimal. For uint32 a leading 0 also means octal,
  // so 010 is 8.
  EXPECT_EQ(read_json<std::int32_t>("0x10"), 0);
  EXPECT_EQ(read_json<std::uint32_t>("0x10"), 16u);
  EXPECT_EQ(read_json<std::uint32_t>("010"), 8u);
  // -1 and 99999999999 reach the same result by different ways: the first wraps around, the second
  // is clamped. Wrapped, it would be 1215752191.
  EXPECT_EQ(read_json<std::uint32_t>("-1"), 4294967295u);
  EXPECT_EQ(read_json<std::uint32_t>("99999999999"), 4294967295u);
  EXPECT_EQ(read_json<std::int64_t>("0x10"), 16);
  EXPECT_EQ(read_json<std::uint64_t>("0X1f"), 31u);
  EXPECT_EQ(read_json<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // The narrow types keep the low bits instead of clamping: 300 - 256 = 44, and 40000 - 65536 =
  // -25536.
  EXPECT_EQ(read_json<std::uint8_t>("300"), 44);
  EXPECT_EQ(read_json<std::uint8_t>("-1"), 255);
  EXPECT_EQ(read_json<std::int16_t>("40000"), -25536);
  EXPECT_EQ(read_json<std::int32_t>("99999999999"), INT32_MAX);
  EXPECT_EQ(read_json<std::int32_t>("-99999999999"), INT32_MIN);
  EXPECT_EQ(read_json<std::int32_t>("12abc", 5), 12);
  // Integers become 0 when no digits are found, unlike floating-point values, which stay as they
  // were.
  EXPECT_EQ(read_json<std::int32_t>("abc", 5), 0);

  EXPECT_EQ(read_json<double>("+1.5"), 1.5);
  EXPECT_EQ(read_json<double>("  2e3xyz"), 2000.0);
  EXPECT_EQ(read_json<double>("abc", 7.5), 7.5);  // no number: the value stays
  EXPECT_EQ(read_json<double>("", 7.5), 7.5);
  EXPECT_EQ(read_json<float>("1E2"), 100.0f);
  EXPECT_TRUE(std::isinf(read_json<double>("-Infinity")));
  EXPECT_TRUE(std::isnan(read_json<float>("NaN")));
  EXPECT_EQ(read_json<float>("0.1"), 0.1f);

  // A text without quotes is no JSON string and clears the target; a list without brackets does
  // the same below.
  EXPECT_EQ(read_json<std::string>("word", "keep"), "");
  EXPECT_EQ(read_json<std::string>(R"(  "a\"b\\c"  )"), "a\"b\\c");
  EXPECT_EQ(read_json<std::vector<int>>("[1, 2 ,3]"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(read_json<std::vector<int>>("nothing", {9}), std::vector<int>{});
}

TEST(X2x, PlainTextLists) {
  EXPECT_EQ(text(std::vector<int>{1, 2, 3}), "1,2,3");
  EXPECT_EQ(text(std::vector<std::string>{"a", "b"}), "a,b");
  EXPECT_EQ(text(std::vector<double>{}), "");
  EXPECT_EQ(read_text<std::vector<int>>("1,2,3"), (std::vector<int>{1, 2, 3}));
  // Each comma separates two fields, so the four commas give five flags: the empty ones, including
  // the one after the last comma, are false and x is true.
  EXPECT_EQ(read_text<std::vector<bool>>("true,0,,x,"), (std::vector<bool>{true, false, false, true, false}));
  // Numbers and flags may come as a JSON array; texts take brackets as theirs.
  EXPECT_EQ(read_text<std::vector<bool>>("[true, false]"), (std::vector<bool>{true, false}));
  EXPECT_EQ(read_text<std::vector<double>>(" [1.5,2.5] "), (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(read_text<std::vector<std::string>>("[a,b]"), (std::vector<std::string>{"[a", "b]"}));
  EXPECT_EQ(read_text<std::vector<std::string>>("a, b"), (std::vector<std::string>{"a", " b"}));
  // Empty input means no elements, not one empty element, and the old contents go.
  EXPECT_EQ(read_text<std::vector<double>>("", {1.0}), std::vector<double>{});
  EXPECT_EQ(read_text<std::string>("raw \"x\""), "raw \"x\"");
}

TEST(X2x, Convert) {
  std::int32_t i32 = 0;
  x2x::convert(std::int8_t(-5), i32);
  EXPECT_EQ(i32, -5);
  std::uint32_t u32 = 0;
  x2x::convert(std::uint16_t(65535), u32);
  EXPECT_EQ(u32, 65535u);
  // convert wraps a negative number modulo 2^32, where saturate would clamp it to 0.
  x2x::convert(std::int32_t(-1), u32);
  EXPECT_EQ(u32, 0xFFFFFFFFu);
  float f = 0;
  x2x::convert(0.1, f);
  EXPECT_EQ(f, 0.1f);
  std::string s = "kept";
  // A number does not convert to a text, and the target is left as it was.
  x2x::convert(5, s);
  EXPECT_EQ(s, "kept");
}

// -------------------------------------------------------------- MessagePack

// Every encoding must also be valid MessagePack that an independent decoder
// reads back as the same value.
template <typename T>
void check_mpack(const T& value, const std::string& expected_hex) {
  std::string bytes = mpack(value);
  EXPECT_EQ(hex(bytes), expected_hex);
  // unpack throws on malformed or truncated bytes, which fails the test. The handle owns the
  // memory of the decoded object and has to outlive its use.
  msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size());
  // Whole floating-point values are packed as integers, so they are decoded as double whichever
  // form was chosen. -0.0 comes back as 0.0, which compares equal; the hex text is what shows the
  // lost sign.
  if constexpr (std::is_floating_point_v<T>) {
    double decoded = handle.get().as<double>();
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(decoded));
    } else {
      EXPECT_EQ(decoded, static_cast<double>(value)) << expected_hex;
    }
  } else {
    EXPECT_EQ(handle.get().as<T>(), value) << expected_hex;
  }
}

TEST(X2x, MessagePackSmallestForms) {
  check_mpack(false, "C2");
  check_mpack(true, "C3");

  // The value picks the form, not its type: 0 to 127 and -32 to -1 take a single byte, and the
  // next value on either side needs a prefix byte.
  check_mpack(std::int8_t(0), "00");
  check_mpack(std::int8_t(127), "7F");
  check_mpack(std::int8_t(-32), "E0");
  check_mpack(std::int8_t(-33), "D0 DF");
  check_mpack(std::int8_t(-128), "D0 80");
  check_mpack(std::uint8_t(127), "7F");
  check_mpack(std::uint8_t(128), "CC 80");
  check_mpack(std::int16_t(-129), "D1 FF 7F");
  check_mpack(std::int16_t(-128), "D0 80");
  // Positive values use the unsigned forms even from signed types: 200 fits one unsigned byte, so
  // it takes two bytes in all instead of three.
  check_mpack(std::int16_t(200), "CC C8");
  check_mpack(std::int16_t(256), "CD 01 00");
  check_mpack(std::uint16_t(255), "CC FF");
  check_mpack(std::uint16_t(65535), "CD FF FF");
  check_mpack(std::int32_t(-32769), "D2 FF FF 7F FF");
  check_mpack(std::int32_t(-32768), "D1 80 00");
  check_mpack(std::int32_t(65535), "CD FF FF");
  check_mpack(std::int32_t(65536), "CE 00 01 00 00");
  check_mpack(std::uint32_t(4294967295u), "CE FF FF FF FF");
  check_mpack(std::int64_t(-2147483649), "D3 FF FF FF FF 7F FF FF FF");
  check_mpack(std::int64_t(-2147483648), "D2 80 00 00 00");
  check_mpack(std::int64_t(4294967296), "CF 00 00 00 01 00 00 00 00");
  check_mpack(std::uint64_t(UINT64_MAX), "CF FF FF FF FF FF FF FF FF");
  check_mpack(static_cast<unsigned long long>(300), "CD 01 2C");

  check_mpack(3.0, "03");
  check_mpack(-1.0, "FF");
  check_mpack(300.0, "CD 01 2C");
  check_mpack(-0.0, "00");
  check_mpack(-200.0, "D1 FF 38");
  check_mpack(0.5, "CB 3F E0 00 00 00 00 00 00");
  // 2^64 is the first power of two beyond uint64 and stays a double. The range has to be checked
  // before the cast, because converting an out-of-range double to an integer is undefined.
  check_mpack(18446744073709551616.0, "CB 43 F0 00 00 00 00 00 00");          // 2^64
  check_mpack(18446744073709549568.0, "CF FF FF FF FF FF FF F8 00");          // largest double below 2^64
  check_mpack(-9223372036854775808.0, "D3 80 00 00 00 00 00 00 00");          // -2^63
  check_mpack(-9223372036854777856.0, "CB C3 E0 00 00 00 00 00 01");          // just below -2^63
  check_mpack(std::numeric_limits<double>::infinity(), "CB 7F F0 00 00 00 00 00 00");
  check_mpack(std::numeric_limits<double>::quiet_NaN(), "CB 7F F8 00 00 00 00 00 00");
  check_mpack(3.0f, "03");
  check_mpack(-1.0f, "FF");
  check_mpack(0.5f, "CA 3F 00 00 00");
  check_mpack(18446744073709551616.0f, "CA 5F 80 00 00");
}

TEST(X2x, MessagePackStringsAndArrays) {
  check_mpack(std::string(), "A0");
  check_mpack(std::string("abc"), "A3 61 62 63");
  std::string s31(31, 'x'), s32(32, 'x'), s255(255, 'x'), s256(256, 'x'), s65536(65536, 'x');
  EXPECT_EQ(hex(mpack(s31).substr(0, 1)), "BF");
  EXPECT_EQ(hex(mpack(s32).substr(0, 2)), "D9 20");
  EXPECT_EQ(hex(mpack(s255).substr(0, 2)), "D9 FF");
  EXPECT_EQ(hex(mpack(s256).substr(0, 3)), "DA 01 00");
  EXPECT_EQ(hex(mpack(s65536).substr(0, 5)), "DB 00 01 00 00");
  for (const std::string* s : {&s31, &s32, &s255, &s256, &s65536}) {
    std::string bytes = mpack(*s);
    // The header takes 1 byte up to length 31, 2 up to 255, 3 up to 65535 and 5 beyond.
    EXPECT_EQ(bytes.size() - s->size(), s == &s31 ? 1u : s == &s65536 ? 5u : s == &s256 ? 3u : 2u);
    EXPECT_EQ(msgpack::unpack(bytes.data(), bytes.size()).get().as<std::string>(), *s);
  }
  // A literal has to be packed as text: a pointer converts to bool by a built-in conversion, which
  // overload resolution prefers to a class constructor.
  EXPECT_EQ(hex(mpack("hi")), "A2 68 69");
  EXPECT_EQ(hex(mpack(StringView("hi"))), "A2 68 69");

  // Array headers: fixarray below 16 elements, array16 below 65536, array32 beyond.
  check_mpack(std::vector<double>{1.0, 0.5, -3.0}, "93 01 CB 3F E0 00 00 00 00 00 00 FD");
  check_mpack(std::vector<bool>{true, false}, "92 C3 C2");
  check_mpack(std::vector<std::vector<std::string>>{{"a"}, {}}, "92 91 A1 61 90");
  struct Size {
    std::size_t count;
    std::string header;
  } sizes[] = {{15, "9F"}, {16, "DC 00 10"}, {65535, "DC FF FF"}, {65536, "DD 00 01 00 00"}};
  for (const auto& size : sizes) {
    std::vector<std::uint16_t> values(size.count, 7);
    std::string bytes = mpack(values);
    // The header text has three characters per byte except the last, which lacks the space: "DC 00
    // 10" gives 8 / 3 + 1 = 3 bytes.
    EXPECT_EQ(hex(bytes.substr(0, size.header.size() / 3 + 1)), size.header);
    EXPECT_EQ(msgpack::unpack(bytes.data(), bytes.size()).get().as<std::vector<std::uint16_t>>(), values);
  }
}

// Three formats written into one string follow each other without separators; the final C3 is the
// MessagePack true.
TEST(X2x, WritersOnlyAppend) {
  std::string out = "head:";
  x2x::to_json(std::vector<int>{1}, out);
  x2x::to_string(2.5, out);
  x2x::to_mpack(true, out);
  EXPECT_EQ(out, "head:[1]2.5\xC3");
}

}  // namespace

namespace {

// Fractions are cut towards zero, so -2.7 gives -2. Out-of-range values and infinities go to the
// nearer limit, and NaN, which has no nearer limit, gives 0.
TEST(X2x, SaturateTruncatesClampsAndZeroesNaN) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, std::int32_t>> to_int32{
      {8388352.9, 8388352}, {-2.7, -2},         {2147483647.0, 2147483647}, {3e9, 2147483647},
      {-3e9, -2147483647 - 1}, {inf, 2147483647}, {-inf, -2147483647 - 1},    {nan, 0}};
  for (const auto& [value, expected] : to_int32) EXPECT_EQ(x2x::saturate<std::int32_t>(value), expected) << value;
  EXPECT_EQ(x2x::saturate<std::uint16_t>(-1.0), 0);
  EXPECT_EQ(x2x::saturate<std::uint16_t>(70000.0), 65535);
  // As a double, the int64 maximum rounds up to 2^63, which is already out of range, so a
  // comparison with it has to treat equality as too large.
  EXPECT_EQ(x2x::saturate<std::int64_t>(1e19), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(x2x::saturate<std::uint32_t>(4294967295.5), 4294967295u);
}

}  // namespace
