/*
 * Tests the x2x scanners, which walk JSON text and report the pieces as views without decoding
 * them, then StringView itself, and finally the round trip through to_json and from_json. The
 * scanners split and do not validate: blanks and escapes stay in the pieces, and damaged text
 * yields the pieces completed before the damage. The central rule is which quotes end a string,
 * which depends on whether the run of backslashes before a quote is even or odd.
 */
#include "std/json_scan.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Collects copies, as the views handed to the callback point into the text.
std::vector<std::string> elements(const std::string& text) {
  std::vector<std::string> out;
  x2x::json_array_for_each(text, [&](StringView e) { out.push_back(e.str()); });
  return out;
}

std::vector<std::pair<std::string, std::string>> members(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  x2x::json_object_for_each(text, [&](StringView k, StringView v) { out.emplace_back(k.str(), v.str()); });
  return out;
}

using Strings = std::vector<std::string>;

TEST(JsonScan, Unquote) {
  // The body keeps its escapes as written. Text without a complete pair of quotes gives an empty
  // body, and anything after the first string is ignored.
  struct Case {
    std::string text, body;
  } cases[] = {
      {"", ""},
      {"word", ""},
      {"\"single", ""},
      {"  \"word\"  ", "word"},
      {R"("a\"b")", R"(a\"b)"},
      {R"("two" "three")", "two"},
      {R"("C:\\dir\\" "x")", R"(C:\\dir\\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(x2x::unquote(c.text).str(), c.body) << c.text;
}

TEST(JsonScan, ArrayElements) {
  struct Case {
    // Commas and brackets count only outside strings and nested values. A piece is reported when
    // the comma or bracket ending it is found, so "[1,2" gives just "1", while "[1,]" ends with an
    // empty piece. Brackets holding only blanks give none.
    std::string text;
    Strings out;
  } cases[] = {
      {"[1,-2,0.356]", {"1", "-2", "0.356"}},
      {"[true,false,true]", {"true", "false", "true"}},
      {"[1, 2]", {"1", " 2"}},
      {R"([["a","b"],["c","d"]])", {R"(["a","b"])", R"(["c","d"])"}},
      {R"(["x,y","[{", {"k":[1,2]}])", {R"("x,y")", R"("[{")", R"( {"k":[1,2]})"}},
      {R"(["a\"],b"])", {R"("a\"],b")"}},
      {R"(["end\\",2])", {R"("end\\")", "2"}},
      {"[]", {}},
      {"[   ]", {}},
      {"[1,]", {"1", ""}},
      {"[1,,2]", {"1", "", "2"}},
      {"[1,2", {"1"}},
      {"1,2]", {}},
      {"", {}},
      {"  [7]", {"7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(elements(c.text), c.out) << c.text;
}

TEST(JsonScan, ObjectMembers) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  // Keys come without their quotes, values exactly as they stand after the colon, including a
  // leading blank.
  EXPECT_EQ(members(R"({"a": 1,"b": [1, {"s": "x,y"}],"d":"q\"r"})"),
            (Members{{"a", " 1"}, {"b", R"( [1, {"s": "x,y"}])"}, {"d", R"("q\"r")"}}));
  EXPECT_EQ(members("{}"), Members{});
  EXPECT_EQ(members("{  }"), Members{});
  EXPECT_EQ(members(R"({"o":{"arr":[1,2]}})"), (Members{{"o", R"({"arr":[1,2]})"}}));
  EXPECT_EQ(members(R"({"k\"q":1})"), (Members{{R"(k\"q)", "1"}}));
  EXPECT_EQ(members(R"({"a":1,"b":2)"), (Members{{"a", "1"}}));
  EXPECT_EQ(members("no object"), Members{});
}

// Runs of millions of backslashes, as a client may send them: each scanner
// settles every character once. (Looking back over the run for every
// character took hours for texts of this size.)
TEST(JsonScan, LongRunsOfBackslashesScanInOnePass) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  // 2^22, about four million, backslashes: an even number, so they pair up and leave the next
  // quote unescaped.
  const std::string even(std::size_t{1} << 22, '\\');
  const std::string odd = even + "\\";

  // After an even run the quote closes; after an odd run it is escaped.
  EXPECT_EQ(x2x::unquote("\"" + even + "\" \"x\"").size(), even.size());
  // The last backslash escapes the quote after the run, so the body goes on to the final quote and
  // takes in the tail.
  EXPECT_EQ(x2x::unquote("\"" + odd + "\" tail\"").str(), odd + "\" tail");

  EXPECT_EQ(elements("[\"" + even + "\",1]"), (Strings{"\"" + even + "\"", "1"}));
  EXPECT_EQ(elements("[\"" + odd + "\",1]"), Strings{});  // the string never closes

  EXPECT_EQ(members("{\"k\":\"" + even + "\",\"n\":2}"), (Members{{"k", "\"" + even + "\""}, {"n", "2"}}));
  EXPECT_EQ(members("{\"" + odd + "\":1}"), Members{});
  // Here the run stands before the key, outside any string, and is skipped.
  EXPECT_EQ(members("{" + even + "\"k\":1}"), (Members{{"k", "1"}}));
}

TEST(JsonScan, EmptyFunctionIsTheCallersError) {
  EXPECT_THROW(x2x::json_array_for_each("[1]", {}), std::bad_function_call);
  // Thrown although the object has no members, so an empty function is noticed even when it would
  // not have been called.
  EXPECT_THROW(x2x::json_object_for_each("{}", {}), std::bad_function_call);
}

TEST(StringView, ConstructionAndBounds) {
  StringView empty;
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0u);
  StringView text("hello");
  EXPECT_EQ(text.size(), 5u);
  std::string owned = "world";
  StringView view(owned);
  // The view shares the characters of the string, so it is usable only while the string lives
  // unchanged.
  EXPECT_EQ(view.data(), owned.data());
  EXPECT_EQ(text.substr(1, 100).str(), "ello");
  // A start equal to the length is allowed and gives an empty view; only 6, one beyond, throws.
  EXPECT_EQ(text.substr(5).str(), "");
  try {
    (void)text.substr(6);
    FAIL() << "substr beyond the length must throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "string_view::substr");
  }
}

TEST(StringView, HashIsTheRangeCombine) {
  EXPECT_EQ(hash_value(StringView("")), 0u);
  // One character 'a' (0x61): k = rotl(0x61*0xCC9E2D51, 15) * 0x1B873593; h = rotl(k,13)*5+0xE6546B64.
  auto rotl = [](std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  std::uint32_t k = rotl(0x61u * 0xCC9E2D51u, 15) * 0x1B873593u;
  std::uint32_t h = rotl(k, 13) * 5u + 0xE6546B64u;
  EXPECT_EQ(hash_value(StringView("a")), h);
  // The hash depends on the order of the characters, not just on which ones occur.
  EXPECT_NE(hash_value(StringView("ab")), hash_value(StringView("ba")));
  // Characters above 0x7F are widened as signed bytes.
  std::uint32_t k2 = rotl(0xFFFFFFFFu * 0xCC9E2D51u, 15) * 0x1B873593u;
  EXPECT_EQ(hash_value(StringView("\xff")), rotl(k2, 13) * 5u + 0xE6546B64u);
}

}  // namespace

#include "std/x2x.h"

namespace {

TEST(JsonScan, StringsEndingInABackslashReadBack) {
  // A final backslash is written as two, directly before the closing quote. A reader that looked
  // only at the character before the quote would take it as escaped and run past the end of the
  // string.
  for (std::string text : {std::string("C:\\dir\\"), std::string("\\"), std::string("a\\\"b")}) {
    std::string json;
    x2x::to_json(text, json);
    std::string back;
    x2x::from_json(json, back);
    EXPECT_EQ(back, text) << json;
    // The second element shows that the comma after such a string is still seen as a separator.
    std::vector<std::string> list{text, "next"}, list_back;
    std::string list_json;
    x2x::to_json(list, list_json);
    x2x::from_json(list_json, list_back);
    EXPECT_EQ(list_back, list) << list_json;
  }
}

}  // namespace
