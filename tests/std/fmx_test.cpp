/*
 * Exercises the fmx formatting functions, the conversions to_text and from_text, and random_uuid
 * through their visible results. The formatting calls write into a string the caller passes, so
 * the tests look at two outcomes: the finished text when the format is valid, and an untouched
 * string plus a log message when it is not. Log messages are collected by a test::CapturedOutput,
 * which has to be constructed before the call it observes. Most checks are table driven and stream
 * the format into the failure text, so a failing row can be told apart.
 */
#include "std/fmx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturedOutput.h"

namespace {

// Starts from an empty string, so a format that is rejected, and therefore leaves the output
// alone, compares as "" and fails the expectation.
template <typename T>
std::string formatted(const char* format, const T& value) {
  std::string out;
  fmx::format(out, format, value);
  return out;
}

TEST(Fmx, FormatsOneValueOfEveryKind) {
  EXPECT_EQ(formatted("{}", std::int8_t(65)), "65");  // a number, not "A"
  EXPECT_EQ(formatted("{}", std::uint8_t(200)), "200");
  EXPECT_EQ(formatted("{:x}", std::uint8_t(255)), "ff");
  // The width counts the sign: "-42" has three characters, so three blanks are put in front to
  // reach 6.
  EXPECT_EQ(formatted("{:>6}", std::int16_t(-42)), "   -42");
  EXPECT_EQ(formatted("{}", std::uint16_t(65535)), "65535");
  EXPECT_EQ(formatted("{:04d}", std::int32_t(7)), "0007");
  EXPECT_EQ(formatted("{}", std::uint32_t(4294967295u)), "4294967295");
  EXPECT_EQ(formatted("{}", std::int64_t(-9000000000)), "-9000000000");
  EXPECT_EQ(formatted("{:#x}", std::uint64_t(255)), "0xff");
  EXPECT_EQ(formatted("{}", 3000000000ull), "3000000000");
  EXPECT_EQ(formatted("{0:.2f}", 2.5f), "2.50");
  EXPECT_EQ(formatted("{0:.3f}", 1.23456), "1.235");
  EXPECT_EQ(formatted(" for {}sec", 1.5), " for 1.5sec");
  EXPECT_EQ(formatted("{:e}", 1234.5), "1.234500e+03");
  // A float has to be printed with the digits a float needs. Widened to double first, 0.1f would
  // come out as 0.10000000149011612.
  EXPECT_EQ(formatted("{}", 0.1f), "0.1");
  EXPECT_EQ(formatted("commit/{}", std::string("abc123")), "commit/abc123");
  // Four fill characters remain around "mid" in a width of 7, two on either side.
  EXPECT_EQ(formatted("[{:^7}]", "mid"), "[  mid  ]");
  EXPECT_EQ(formatted("{0:.1f} minutes", 150.0 / 60), "2.5 minutes");
}

TEST(Fmx, BadFormatIsLoggedAndLeavesTheOutput) {
  struct Case {
    // All of these are formatted with the single float 1.5f. They cover an integer presentation
    // for a float, an index past the only argument, a brace that is never closed, a nested
    // precision with no argument left to supply it, and a name when no argument has one.
    const char* format;
  } cases[] = {{"{:d}"}, {"{1}"}, {"{"}, {"{:.{}f}"}, {"{name}"}};
  for (const auto& c : cases) {
    std::string out = "previous";
    test::CapturedOutput captured;
    fmx::format(out, c.format, 1.5f);
    auto messages = captured.messages();
    EXPECT_EQ(out, "previous") << c.format;
    ASSERT_EQ(messages.size(), 1u) << c.format;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the prefix varies with the fault.
    EXPECT_EQ(messages[0].rfind("Error: Format error !", 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), std::string("Error: Format error !").size()) << "the diagnostic follows";
  }
  std::string out = "kept";
  test::CapturedOutput captured;
  // The mismatch is also checked for a text argument, since "d" is valid for integers only.
  fmx::format(out, "{:d}", std::string("text"));
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(captured.contains("Error: Format error !"));
}

// Format texts come from writable fields: a huge width or precision is a
// format error like any other, not hundreds of megabytes of padding.
TEST(Fmx, WidthsAndPrecisionsAreBounded) {
  std::string out;
  // 1024 is the largest width accepted: 1024 characters of padded number plus the two brackets
  // make 1026.
  fmx::format(out, "[{:>1024}]", 7);
  EXPECT_EQ(out.size(), 1026u);
  // For a text the precision is a maximum length, so 2000 characters are cut to 1024.
  fmx::format(out, "{:.1024}", std::string(2000, 'x'));
  EXPECT_EQ(out.size(), 1024u);
  fmx::format_duration(out, "{:>1024%H}", 0);
  EXPECT_EQ(out.size(), 1024u);
  // The value 1 padded to width 3 with the fill '5' gives "551". The 99999 stands between escaped
  // braces, so the bound on widths must not be applied to it.
  fmx::format(out, "{:5>3}|{{99999}}", 1);  // a digit as fill; escaped braces are text
  EXPECT_EQ(out, "551|{99999}");

  struct Case {
    const char* format;
    // Selects format_duration instead of format for the row. The rows include 1025, one past the
    // limit, and runs of twenty nines, which do not fit a 64-bit integer, so the bound must hold
    // even where the number itself would overflow. In the row with two fields the first is valid:
    // text already produced before the fault must not reach the output either.
    bool duration;
  } cases[] = {
      {"{:>300000000%H}", true}, {"{:>1025}", true},        {"{:.99999999999999999999}", true},
      {"{:>300000000}", false},  {"{:.2000f}", false},      {"{0:*^99999999999999999999}", false},
      {"x{:>5}{:>2000}", false}, {"{:{}}", false},
  };
  for (const auto& c : cases) {
    std::string kept = "kept";
    test::CapturedOutput captured;
    if (c.duration)
      fmx::format_duration(kept, c.format, 3600);
    else
      fmx::format(kept, c.format, 1.5);
    EXPECT_EQ(kept, "kept") << c.format;
    EXPECT_TRUE(captured.contains("Error: Format error !")) << c.format;
  }

  // The same bound has to hold when the value comes from an argument list and is found by name.
  fmx::Arguments arguments;
  arguments.add("name", std::string("beam"));
  std::string kept = "kept";
  test::CapturedOutput captured;
  fmx::format(kept, "{name:>5000}", arguments);
  EXPECT_EQ(kept, "kept");
  EXPECT_TRUE(captured.contains("Error: Format error !"));
}

TEST(Fmx, DynamicArgumentLists) {
  fmx::Arguments arguments;
  // add returns the list, so calls can be chained; the order of the calls is also the order in
  // which plain "{}" fields take the arguments.
  arguments.add("name", std::string("beam")).add("gain", 2.5).add("on", true).add("n", std::int8_t(-3));
  std::string out;
  fmx::format(out, "{name}:{gain:.2f}:{on}:{n}", arguments);
  EXPECT_EQ(out, "beam:2.50:true:-3");
  fmx::format(out, "{} {} {} {}", arguments);  // named arguments are positional too
  EXPECT_EQ(out, "beam 2.5 true -3");
  EXPECT_EQ(arguments.size(), 4u);

  // Texts are owned by the list: the source may go away before the format.
  {
    std::string temporary = "channel";
    std::string key = "prefix";
    arguments.add(key, StringView(temporary));
    // The replacements have the same lengths as the originals, 7 and 6 characters, so they
    // overwrite the characters in place. A list that had kept only a view of the key or the value
    // would now see X's.
    temporary.assign("XXXXXXX");
    key.assign("XXXXXX");
  }
  fmx::format(out, "{prefix}:AI{n}", arguments);
  EXPECT_EQ(out, "channel:AI-3");

  arguments.clear();
  EXPECT_EQ(arguments.size(), 0u);
  // After clear the positions count from 0 again: 1u is {0}, "two" is {1} and 3.0f is {2}, which
  // the reversed format turns into "3two1".
  arguments.add(1u).add("two").add(3.0f);
  fmx::format(out, "{2}{1}{0}", arguments);
  EXPECT_EQ(out, "3two1");

  test::CapturedOutput captured;
  fmx::format(out, "{missing}", arguments);
  EXPECT_EQ(out, "3two1");
  EXPECT_TRUE(captured.contains("Error: Format error !"));
}

TEST(Fmx, DurationClockTexts) {
  struct Case {
    const char* format;
    // The rows show how seconds become clock fields. 90000 s is 25 hours and wraps to 01.
    // Fractions are cut to three digits, not rounded, so 59.9999 gives 59.999 and never reaches
    // 60, and 7.0004 still shows ".000" while whole seconds show no fraction. A negative duration
    // has one sign in front of the first field. Padding applies to the finished text: "01:01" in a
    // width of 9 gets two stars on each side.
    double seconds;
    const char* text;
  } cases[] = {
      {"{:%H:%M:%S}", 65.25, "00:01:05.250"},
      {"{:%H:%M:%S}", 7.0004, "00:00:07.000"},
      {"{:%H:%M:%S}", 3600, "01:00:00"},
      {"{:%H:%M:%S}", 90000, "01:00:00"},
      {"{:%H:%M:%S}", 59.9999, "00:00:59.999"},
      {"{:%H:%M:%S}", 0, "00:00:00"},
      {"{:%T}", 3725.5, "01:02:05.500"},
      {"{:%R}", 3725.5, "01:02"},
      {"{:%I %p}", 13 * 3600.0, "01 PM"},
      {"{:%I %p}", 0, "12 AM"},
      {"{:%M:%S}", -65.25, "-01:05.250"},
      {"{:%Q %q}", 1.5, "1.5 s"},
      {"{}", 65.25, "65.25s"},
      {"{0}", 3, "3s"},
      {"{:.2}", 1.0 / 3, "0.33s"},
      {"left {:%S} right {{}}", 5, "left 05 right {}"},
      {"{:>10%M:%S}", 61, "     01:01"},
      {"{:*^9%M:%S}", 61, "**01:01**"},
      {"{:%H%%%n}", 7200, "02%\n"},
      {"{:%H:%M}", std::numeric_limits<double>::quiet_NaN(), "nan:nan"},
  };
  for (const auto& c : cases) {
    std::string out;
    fmx::format_duration(out, c.format, c.seconds);
    EXPECT_EQ(out, c.text) << c.format << " " << c.seconds;
  }

  // Bad duration formats follow the same rule as the others: a calendar field that a duration
  // lacks, a wrong index, unfinished fields and a lone closing brace are logged and leave the
  // output alone.
  for (const char* bad : {"{:%Y}", "{1}", "{:%H", "{:%}", "}"}) {
    std::string out = "kept";
    test::CapturedOutput captured;
    fmx::format_duration(out, bad, 1.0);
    EXPECT_EQ(out, "kept") << bad;
    EXPECT_TRUE(captured.contains("Error: Format error !")) << bad;
  }
}

TEST(Fmx, StreamTexts) {
  // The old content shows that to_text replaces the string instead of appending to it.
  std::string out = "old";
  EXPECT_TRUE(to_text(1.0, out));
  EXPECT_EQ(out, "1");
  to_text(1.0 / 3, out);
  // A double is written with up to 16 significant digits and a float, further down, with up to 7.
  EXPECT_EQ(out, "0.3333333333333333");
  to_text(0.1, out);
  EXPECT_EQ(out, "0.1");
  to_text(1e20, out);
  EXPECT_EQ(out, "1e+20");
  to_text(123456789012345678.0, out);  // 18 digits round to 16 in exponent form
  EXPECT_EQ(out, "1.234567890123457e+17");
  to_text(0.00001, out);
  EXPECT_EQ(out, "1e-05");
  to_text(-std::numeric_limits<double>::infinity(), out);
  EXPECT_EQ(out, "-inf");
  to_text(0.1f, out);
  EXPECT_EQ(out, "0.1");
  to_text(1.0f / 3, out);
  EXPECT_EQ(out, "0.3333333");
  to_text(true, out);
  EXPECT_EQ(out, "true");
  to_text(false, out);
  EXPECT_EQ(out, "false");
  // The character types are written as numbers, not as the characters with those codes.
  to_text(static_cast<signed char>(-5), out);
  EXPECT_EQ(out, "-5");
  to_text(static_cast<unsigned char>(200), out);
  EXPECT_EQ(out, "200");

  struct Read {
    const char* text;
    bool value;
  } reads[] = {{"true", true},   {" true", true}, {"true tail", true}, {"1", false},
               {"TRUE", false},  {"false", false}, {"", false},         {"yes", false}};
  for (const auto& r : reads) {
    // Starting from the opposite of the expected value catches a from_text that returns true
    // without writing the result.
    bool value = !r.value;
    // The call succeeds for all these texts, even the empty one. Only a lower-case "true", after
    // optional blanks and with anything behind a separating blank, reads as true; "1" and "TRUE"
    // read as false.
    EXPECT_TRUE(from_text(r.text, value));
    EXPECT_EQ(value, r.value) << '"' << r.text << '"';
  }
}

TEST(Fmx, RandomUuids) {
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread holds a reference to its own list, so the outer
  // vector must not grow meanwhile, and no lock is needed for the inner ones.
  std::vector<std::vector<std::string>> drawn(4);
  for (auto& list : drawn) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 500; ++i) list.push_back(random_uuid());
    });
  }
  // The lists may be read only after all threads have been joined.
  for (auto& t : threads) t.join();
  std::set<char> variants;
  for (const auto& list : drawn) {
    for (const auto& uuid : list) {
      ASSERT_EQ(uuid.size(), 36u);
      // Positions 9, 14, 19 and 24 counted from 1.
      EXPECT_EQ(uuid[8], '-');
      EXPECT_EQ(uuid[13], '-');
      EXPECT_EQ(uuid[18], '-');
      EXPECT_EQ(uuid[23], '-');
      // The digit 4 marks a random (version 4) UUID; the variant digit checked next carries two
      // fixed bits, which leaves 8, 9, a and b.
      EXPECT_EQ(uuid[14], '4');
      EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
      variants.insert(uuid[19]);
      for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (uuid[i] == '-') continue;
        EXPECT_NE(std::string("0123456789abcdef").find(uuid[i]), std::string::npos) << uuid;
      }
      EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
  }
  // The variant digit has two random bits. Over 2000 draws the chance that a given one of the four
  // values never appears is (3/4)^2000, practically zero.
  EXPECT_EQ(variants.size(), 4u);
}

}  // namespace
