#include "core/JSONSelfTest.h"

#include "std/x2x.h"
#include "test/Test.h"

#define QVA_JSON_SELF_TEST_DEFINE(T)                                                                          \
  void JSONSelfTest::Conversions::toJSON(const T& value, std::string& out) const { x2x::to_json(value, out); } \
  void JSONSelfTest::Conversions::fromJSON(StringView text, T& value) const { x2x::from_json(text, value); }
QVA_JSON_SELF_TEST_TYPES(QVA_JSON_SELF_TEST_DEFINE)
#undef QVA_JSON_SELF_TEST_DEFINE

namespace {

using Conversions = JSONSelfTest::Conversions;
using Case = JSONSelfTest::Case;

template <typename T>
std::string json_self_test_text(const T& value) {
  std::string out;
  x2x::to_json(value, out);
  return out;
}

// The written text against the expected text.
template <typename T>
Case written_case(const char* label, T value, std::string expected, const char* statement, std::uint32_t line) {
  return Case{label, statement, line,
              [value, expected](const Conversions& c, std::string& actual, std::string& wanted) {
                std::string written;
                c.toJSON(value, written);
                actual = json_self_test_text(written);
                wanted = json_self_test_text(expected);
                return written == expected;
              }};
}

// The value read against the expected value (exact, also for floating point).
template <typename T>
Case read_case(const char* label, std::string input, T expected, const char* statement, std::uint32_t line) {
  return Case{label, statement, line, [input, expected](const Conversions& c, std::string& actual, std::string& wanted) {
                T value{};
                c.fromJSON(input, value);
                actual = json_self_test_text(value);
                wanted = json_self_test_text(expected);
                return value == expected;
              }};
}

// The value written and read back.
template <typename T>
Case back_case(const char* label, T value, const char* statement, std::uint32_t line) {
  return Case{label, statement, line, [value](const Conversions& c, std::string& actual, std::string& wanted) {
                std::string written;
                c.toJSON(value, written);
                T back{};
                c.fromJSON(written, back);
                actual = json_self_test_text(back);
                wanted = json_self_test_text(value);
                return back == value;
              }};
}

// A container read and written again, against the expected text.
template <typename T>
Case rewritten_case(const char* label, std::string input, const char* statement, std::uint32_t line) {
  return Case{label, statement, line, [input](const Conversions& c, std::string& actual, std::string& wanted) {
                T value{};
                c.fromJSON(input, value);
                std::string written;
                c.toJSON(value, written);
                actual = json_self_test_text(written);
                wanted = json_self_test_text(input);
                return written == input;
              }};
}

}  // namespace

// The statements are the expressions as written here.
#define TO(label, T, v, text) written_case<T>(label, (T)v, text, "to_json((" #T ")" #v ") == string(" #text ")", __LINE__)
#define TO_PLAIN(label, T, v, text) written_case<T>(label, v, text, "to_json(" #v ") == string(" #text ")", __LINE__)
#define FROM(label, T, input, v) \
  read_case<T>(label, input, (T)v, "from_json<" #T ">(" #input ") == (" #T ")" #v, __LINE__)
#define BACK(label, T, v) back_case<T>(label, (T)v, "from_json<" #T ">(to_json((" #T ")" #v ")) == (" #T ")" #v, __LINE__)

const std::vector<Case>& JSONSelfTest::cases() {
  using std::string;
  using std::vector;
  static const string nested_str = "[[\"foo\",\"bar\"],[\"biz\",\"bax\"]]";
  static const vector<Case> table{
      TO_PLAIN("to_json bool", bool, false, "false"),
      TO_PLAIN("to_json bool", bool, true, "true"),
      FROM("from_json bool", bool, "true", true),
      FROM("from_json bool", bool, "1", true),
      FROM("from_json bool", bool, "1 ", true),
      FROM("from_json bool", bool, "1\n", true),
      FROM("from_json bool", bool, "1\r", true),
      FROM("from_json bool", bool, "1\r\n", true),
      FROM("from_json bool", bool, "    1 \r \n  ", true),
      FROM("from_json bool", bool, "false", false),
      FROM("from_json bool", bool, "false ", false),
      FROM("from_json bool", bool, "false\n", false),
      FROM("from_json bool", bool, "false\r", false),
      FROM("from_json bool", bool, "false\r\n", false),
      FROM("from_json bool", bool, "  false\r \n ", false),
      FROM("from_json bool", bool, "0", false),
      FROM("from_json bool", bool, "0 ", false),
      FROM("from_json bool", bool, "0\n", false),
      FROM("from_json bool", bool, "0\r", false),
      FROM("from_json bool", bool, "0\r\n", false),
      FROM("from_json bool", bool, " 0 \r \n  ", false),

      TO("to_json uint8_t", uint8_t, 0u, "0"),
      TO("to_json uint8_t", uint8_t, 1u, "1"),
      TO("to_json uint8_t", uint8_t, 16u, "16"),
      TO("to_json uint8_t", uint8_t, 255u, "255"),
      FROM("from_json uint8_t", uint8_t, "0", 0u),
      FROM("from_json uint8_t", uint8_t, "1", 1u),
      FROM("from_json uint8_t", uint8_t, "16", 16u),
      FROM("from_json uint8_t", uint8_t, "255", 255u),
      FROM("from_json uint8_t", uint8_t, "255\n", 255u),
      FROM("from_json uint8_t", uint8_t, "255\r\n", 255u),
      FROM("from_json uint8_t", uint8_t, " 255 ", 255u),
      BACK("roundtrip uint8_t", uint8_t, 42u),

      TO("to_json int8_t", int8_t, 0, "0"),
      TO("to_json int8_t", int8_t, 1, "1"),
      TO("to_json int8_t", int8_t, -127, "-127"),
      TO("to_json int8_t", int8_t, 127, "127"),
      FROM("from_json int8_t", int8_t, "0", 0),
      FROM("from_json int8_t", int8_t, "1", 1),
      FROM("from_json int8_t", int8_t, "-127", -127),
      FROM("from_json int8_t", int8_t, "127", 127),
      BACK("roundtrip int8_t", int8_t, 42),

      TO("to_json uint16_t", uint16_t, 0u, "0"),
      TO("to_json uint16_t", uint16_t, 1u, "1"),
      TO("to_json uint16_t", uint16_t, 256u, "256"),
      TO("to_json uint16_t", uint16_t, 64000u, "64000"),
      FROM("from_json uint16_t", uint16_t, "0", 0u),
      FROM("from_json uint16_t", uint16_t, "1", 1u),
      FROM("from_json uint16_t", uint16_t, "256", 256u),
      FROM("from_json uint16_t", uint16_t, "64000", 64000u),
      BACK("roundtrip uint16_t", uint16_t, 42u),

      TO("to_json int16_t", int16_t, 0, "0"),
      TO("to_json int16_t", int16_t, 1, "1"),
      TO("to_json int16_t", int16_t, -1270, "-1270"),
      TO("to_json int16_t", int16_t, 1270, "1270"),
      FROM("from_json int16_t", int16_t, "0", 0),
      FROM("from_json int16_t", int16_t, "1", 1),
      FROM("from_json int16_t", int16_t, "-1270", -1270),
      FROM("from_json int16_t", int16_t, "1270", 1270),
      BACK("roundtrip int16_t", int16_t, 42),

      TO("to_json uint32_t", uint32_t, 0u, "0"),
      TO("to_json uint32_t", uint32_t, 1u, "1"),
      TO("to_json uint32_t", uint32_t, 256u, "256"),
      TO("to_json uint32_t", uint32_t, 6400000u, "6400000"),
      FROM("from_json uint32_t", uint32_t, "0", 0u),
      FROM("from_json uint32_t", uint32_t, "1", 1u),
      FROM("from_json uint32_t", uint32_t, "256", 256u),
      FROM("from_json uint32_t", uint32_t, "6400000", 6400000u),
      BACK("roundtrip uint32_t", uint32_t, 42u),

      TO("to_json int32_t", int32_t, 0, "0"),
      TO("to_json int32_t", int32_t, 1, "1"),
      TO("to_json int32_t", int32_t, -127000, "-127000"),
      TO("to_json int32_t", int32_t, 127000, "127000"),
      FROM("from_json int32_t", int32_t, "0", 0),
      FROM("from_json int32_t", int32_t, "1", 1),
      FROM("from_json int32_t", int32_t, "-127000", -127000),
      FROM("from_json int32_t", int32_t, "127000", 127000),
      BACK("roundtrip int32_t", int32_t, 42),

      TO("to_json uint64_t", uint64_t, 0u, "0"),
      TO("to_json uint64_t", uint64_t, 1u, "1"),
      TO("to_json uint64_t", uint64_t, 2560000u, "2560000"),
      TO("to_json uint64_t", uint64_t, 6400000000u, "6400000000"),
      FROM("from_json uint64_t", uint64_t, "0", 0u),
      FROM("from_json uint64_t", uint64_t, "1", 1u),
      FROM("from_json uint64_t", uint64_t, "2560000", 2560000u),
      FROM("from_json uint64_t", uint64_t, "6400000000", 6400000000u),
      BACK("roundtrip uint64_t", uint64_t, 42u),

      TO("to_json int64_t", int64_t, 0, "0"),
      TO("to_json int64_t", int64_t, 1, "1"),
      TO("to_json int64_t", int64_t, -127000000000, "-127000000000"),
      TO("to_json int64_t", int64_t, 127000000000, "127000000000"),
      FROM("from_json int64_t", int64_t, "0", 0),
      FROM("from_json int64_t", int64_t, "1", 1),
      FROM("from_json int64_t", int64_t, "-127000000000", -127000000000),
      FROM("from_json int64_t", int64_t, "127000000000", 127000000000),
      BACK("roundtrip int64_t", int64_t, 42),

      TO_PLAIN("to_json float", float, -2.55f, "-2.55"),
      FROM("from_json float", float, "-2.55", -2.55f),
      FROM("scientific float", float, "-4.526e-5", -4.526e-5),
      FROM("scientific float", float, "-4.526e-5\n", -4.526e-5),
      FROM("scientific float", float, "-4.526e-5\r\n", -4.526e-5),
      back_case<float>("precession float", -0.000000000000001f,
                       "from_json<float>(to_json(-0.000000000000001f)) == -0.000000000000001f", __LINE__),

      TO_PLAIN("to_json double", double, -2.55, "-2.55"),
      FROM("from_json double", double, "-2.55", -2.55),
      FROM("scientific double", double, "-4.526e-5", -4.526e-5),
      FROM("scientific double", double, "-4.526e-5\n", -4.526e-5),
      FROM("scientific double", double, "-4.526e-5\r\n", -4.526e-5),
      back_case<double>("precession double", -0.000000000000001,
                        "from_json<double>(to_json(-0.000000000000001)) == -0.000000000000001", __LINE__),

      written_case<string>("to_json string", "foo\n\"bar\"", "\"foo\\n\\\"bar\\\"\"",
                           R"(to_json("foo\n\"bar\"") == string("\"foo\\n\\\"bar\\\"\""))", __LINE__),
      read_case<string>("from_json string", "\"foo\\n\\\"bar\\\"\"", "foo\n\"bar\"",
                        R"(from_json<string>("\"foo\\n\\\"bar\\\"\"") == string("foo\n\"bar\""))", __LINE__),
      written_case<vector<bool>>("to_json vector<bool>", vector<bool>({true, false, true}), "[true,false,true]",
                                 R"(to_json(vector<bool>({true, false, true})) == string("[true,false,true]"))",
                                 __LINE__),
      rewritten_case<vector<bool>>(
          "from_json vector<bool>", "[true,false,true]",
          R"(to_json(from_json<vector<bool>>("[true,false,true]")) == string("[true,false,true]"))", __LINE__),
      written_case<vector<double>>("to_json vector<double>", vector<double>({1.0, -2.0, 3.56e-1}), "[1,-2,0.356]",
                                   R"(to_json(vector<double>({1.0, -2.0, 3.56e-1})) == string("[1,-2,0.356]"))",
                                   __LINE__),
      rewritten_case<vector<double>>(
          "from_json vector<double>", "[1,-2,0.356]",
          R"(to_json(from_json<vector<double>>("[1,-2,0.356]")) == string("[1,-2,0.356]"))", __LINE__),
      written_case<vector<string>>(
          "to_json vector<string>", vector<string>({"foo", "bar", "biz"}), "[\"foo\",\"bar\",\"biz\"]",
          R"(to_json(vector<string>({"foo", "bar", "biz"})) == string("[\"foo\",\"bar\",\"biz\"]"))", __LINE__),
      rewritten_case<vector<string>>(
          "from_json vector<string>", "[\"foo\",\"bar\",\"biz\"]",
          R"(to_json(from_json<vector<string>>("[\"foo\",\"bar\",\"biz\"]")) == string("[\"foo\",\"bar\",\"biz\"]"))",
          __LINE__),
      written_case<vector<vector<string>>>(
          "to_json vector<vector<string>>", vector<vector<string>>({{"foo", "bar"}, {"biz", "bax"}}), nested_str,
          R"(to_json(vector<vector<string>>({{"foo", "bar"}, {"biz", "bax"}})) == nested_str)", __LINE__),
      rewritten_case<vector<vector<string>>>("from_json vector<vector<string>>", nested_str,
                                             R"(to_json(from_json<vector<vector<string>>>(nested_str)) == nested_str)",
                                             __LINE__),
  };
  return table;
}

#undef TO
#undef TO_PLAIN
#undef FROM
#undef BACK

void JSONSelfTest::run(Test& test, const Conversions& conversions) {
  for (const Case& c : cases()) {
    std::string actual, expected;
    // The failure names what was found, which is known once the case ran.
    const bool held = test.expect([&] { return c.check(conversions, actual, expected); },
        [&] { return Test::TestFailure{std::string(c.label) + " " + actual + " != " + expected, c.statement,
                                       kSourceFile, c.line}; });
    if (!held) return;
  }
}

void JSONSelfTest::run(Test& test) { run(test, Conversions()); }
