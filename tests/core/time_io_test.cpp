// The time IOs: the browser queries of TimeIO, the clock of TimeStampIO, and
// the split of a DateTimeIO's text into its parts on the root's context.

#include "core/TimeIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"

namespace {

// One second in: steps of the clock, back as well as forward, stay clear of zero.
class TimeIOTest : public test::ClockedTest {
 protected:
  TimeIOTest() : ClockedTest(1'000'000'000) {}
};

using test::named;

TEST_F(TimeIOTest, BrowserQueriesAndRegistration) {
  TimeIO start(VTree().set("name", "start"));
  TimeStampIO stamp(VTree().set("name", "stamp"));
  start.init();
  stamp.init();
  EXPECT_STREQ(start.inputType(), "time");
  EXPECT_STREQ(start.inputValueAttribute(), "date");
  EXPECT_STREQ(start.inputStep(), "1");
  EXPECT_EQ(start.icon.get(), "schedule");
  // The expected type is read from a plain IO of unsigned long long, so the check holds
  // TimeStampIO to whatever that base reports and needs no change if the base's text does.
  EXPECT_STREQ(stamp.inputType(), IO<unsigned long long>(VTree().set("name", "n")).inputType());
  EXPECT_STREQ(stamp.inputStep(), "any");
  EXPECT_EQ(stamp.icon.get(), "schedule");
  // Each IO is registered under two spellings, a snake-case name and the class name. A name the
  // factory doesn't know is expected to show as a null pointer, and the trace then tells which one
  // failed.
  for (const char* name : {"time_io", "timestamp_io", "date_time_io", "TimeIO", "TimeStampIO", "DateTimeIO"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "x")));
    EXPECT_NE(node, nullptr);
  }
}

TEST_F(TimeIOTest, TimeStampAges) {
  TimeStampIO stamp(VTree().set("name", "stamp"));
  stamp.setNow();
  const std::uint64_t set = stamp.value.get();
  EXPECT_GT(set, 0u);
  EXPECT_GE(stamp.ageMilliseconds(), 0.0);
  EXPECT_LT(stamp.ageMilliseconds(), 10'000.0);
  // Stamps are in nanoseconds: moving one back by 2'000'000'000 makes it two seconds old, so at
  // least 2000 ms and 2'000'000 us. Only lower bounds are checked, as the clock may move between
  // the calls.
  stamp.value.set(set - 2'000'000'000ULL);
  EXPECT_GE(stamp.ageMilliseconds(), 2000.0);
  EXPECT_GE(stamp.ageMicroseconds(), 2'000'000.0);
  // With the stamp about 1e9 ns ahead, the subtraction wraps to nearly 2^64 ns, roughly 1.8e13 ms,
  // which clears the bound below. A signed age would be about -1000 ms and fail.
  stamp.value.set(xtime::now_ns() + 1'000'000'000ULL);  // in the future: the unsigned age is huge
  EXPECT_GT(stamp.ageMilliseconds(), 1e12);
}

TEST_F(TimeIOTest, DateTimeSplitsTheText) {
  test::TestRoot root;
  DateTimeIO date(named(&root, "date"));
  root.init();
  EXPECT_TRUE(date.invalid_date_time.value.get());  // the empty default
  EXPECT_TRUE(date.year.isUnset());
  EXPECT_EQ(date.format.get(), "MM/dd/yyyy");
  EXPECT_EQ(date.locale.value.get(), "en-US");

  // The expected parts are those written in the text, with no shift by its offset: 23:59:58-05:00
  // stays on 31 December, though it's already the next year in UTC. Missing minutes or seconds
  // read as zero, and a fraction of a second is dropped.
  struct Case {
    const char* text;
    bool valid;
    unsigned short year, month, day;
    const char* time;
  };
  // Invalid texts keep the parts of the text before them.
  const Case cases[] = {
      {"2024-03-05", true, 2024, 3, 5, "00:00:00"},
      {"2024-03-05T09:07:08+01:00", true, 2024, 3, 5, "09:07:08"},
      {"05/03/2024", false, 2024, 3, 5, "09:07:08"},
      {"2024-03-05T09:07+01:00", true, 2024, 3, 5, "09:07:00"},
      {"", false, 2024, 3, 5, "09:07:00"},
      {"2024-03-05T09:07:08Z", true, 2024, 3, 5, "09:07:08"},
      {"2023-12-31T23:59:58-05:00", true, 2023, 12, 31, "23:59:58"},
      {"2024-03-05T09:07:08.500+01:00", true, 2024, 3, 5, "09:07:08"},
      {"2024-03-05 09:07:09", true, 2024, 3, 5, "09:07:09"},
      {"2024-03-05T09+01:00", true, 2024, 3, 5, "09:00:00"},
  };
  // One IO runs through all the rows, so their order matters: "05/03/2024" is expected to leave
  // the 09:07:08 of the row before it, and the empty text the 09:07:00 of the row before that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    date.value.set(c.text);
    EXPECT_EQ(date.invalid_date_time.value.get(), !c.valid);
    EXPECT_EQ(date.year.value.get(), c.year);
    EXPECT_EQ(date.month.value.get(), c.month);
    EXPECT_EQ(date.day.value.get(), c.day);
    EXPECT_EQ(date.time_string.value.get(), c.time);
  }

  // An equal text queues no parse: a part written meanwhile stays.
  date.year.value.set(1999);
  // This must repeat the text of the last row above. A parse would put 2024 back over the planted
  // 1999.
  date.value.set("2024-03-05T09+01:00");
  EXPECT_EQ(date.year.value.get(), 1999);
}

TEST_F(TimeIOTest, DateTimeElement) {
  test::TestRoot root;
  DateTimeIO date(named(&root, "date").set("show_time_zone/value", "true").set("locale/value", "de-DE"));
  root.init();
  HTML page;
  date.renderInputHTML(page);
  // The asserts stop the test here, before a missing child or attribute is dereferenced below.
  ASSERT_EQ(page.childCount(), 1u);
  const HTML& picker = page.child(0);
  EXPECT_EQ(picker.tag(), "x-date-time");
  ASSERT_NE(picker.attribute("locale"), nullptr);
  EXPECT_EQ(*picker.attribute("locale"), "de-DE");
  ASSERT_NE(picker.attribute("showTimeZone"), nullptr);
  EXPECT_EQ(*picker.attribute("showTimeZone"), "true");
  ASSERT_NE(picker.attribute("path"), nullptr);
  // The path starts below the root, whose own name doesn't appear in it.
  EXPECT_EQ(*picker.attribute("path"), "/date");
}

}  // namespace
