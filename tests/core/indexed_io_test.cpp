// The indexed IO: the scalar follows the selected element, a write of the
// scalar writes that element, indexes outside the array, the store handed on
// to the array.

#include "core/IndexedIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace {

using test::named;
using Values = std::vector<double>;

class IndexedIOTest : public test::ClockedTest {};

int indexed_error_lines(test::CapturedOutput& output) {
  int errors = 0;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) ++errors;
  return errors;
}

TEST_F(IndexedIOTest, ScalarShowsTheSelectedElementAndWritesIt) {
  IndexedIO<double> gain(named("gain"));
  gain.value_array.value.set(Values{1.0, 2.0, 3.0});
  gain.init();
  EXPECT_EQ(gain.value.get(), 1.0);
  gain.setIndex(2);
  EXPECT_EQ(gain.index(), 2u);
  EXPECT_EQ(gain.value.get(), 3.0);
  gain.value.set(5.0);
  EXPECT_EQ(gain.value_array.value.get(), (Values{1.0, 2.0, 5.0}));
  // A new array: the scalar shows its element at the index.
  gain.value_array.value.set(Values{7.0, 8.0, 9.0});
  EXPECT_EQ(gain.value.get(), 9.0);
}

TEST_F(IndexedIOTest, WritingTheElementAlreadyThereLeavesTheArrayAlone) {
  IndexedIO<double> gain(named("gain"));
  gain.value_array.value.set(Values{1.0, 2.0, 3.0});
  gain.init();
  int array_changes = 0;
  gain.value_array.value.get(EVENT_VALUE_CHANGED).connect([&] { ++array_changes; });
  const std::uint64_t stamp = gain.value_array.value.timestamp();
  tick();
  gain.value.setAlways(1.0);  // announced as a change of the scalar
  gain.value.set(1.0);
  EXPECT_EQ(array_changes, 0);
  EXPECT_EQ(gain.value_array.value.timestamp(), stamp);
  gain.value.set(4.0);
  EXPECT_EQ(array_changes, 1);
  EXPECT_EQ(gain.value_array.value.get(), (Values{4.0, 2.0, 3.0}));
}

TEST_F(IndexedIOTest, IndexOutsideTheArrayChangesOnlyTheIndex) {
  IndexedIO<double> gain(named("gain"));
  gain.value_array.value.set(Values{1.0, 2.0});
  gain.init();
  gain.setIndex(1);
  gain.setIndex(5);
  EXPECT_EQ(gain.index(), 5u);
  EXPECT_EQ(gain.value.get(), 2.0);
  gain.value_array.value.set(Values{6.0, 7.0, 8.0});
  EXPECT_EQ(gain.value.get(), 2.0);
  gain.value_array.value.set(Values{6.0, 7.0, 8.0, 9.0, 10.0, 11.0});
  EXPECT_EQ(gain.value.get(), 11.0);
}

TEST_F(IndexedIOTest, EmptyArrayKeepsTheValueAndRefusesAWrite) {
  IndexedIO<double> leakage(VTree().set("name", "leakage").set("value", 4.0));
  leakage.init();
  EXPECT_EQ(leakage.value.get(), 4.0);
  leakage.setIndex(0);
  EXPECT_EQ(leakage.value.get(), 4.0);

  test::CapturedOutput output;
  EXPECT_NO_THROW(leakage.value.set(6.0));
  // The write itself stands; the array is not grown to take it.
  EXPECT_EQ(leakage.value.get(), 6.0);
  EXPECT_TRUE(leakage.value_array.value.get().empty());
  EXPECT_EQ(indexed_error_lines(output), 1);
}

TEST_F(IndexedIOTest, WritesBeforeTheStartDoNotReachTheArray) {
  // The configured value is applied in the first pass; the array wins at the start.
  IndexedIO<double> gain(VTree().set("name", "gain").set("value", 4.0));
  gain.value_array.value.set(Values{1.0, 2.0});
  gain.init();
  EXPECT_EQ(gain.value.get(), 1.0);
  EXPECT_EQ(gain.value_array.value.get(), (Values{1.0, 2.0}));
}

TEST_F(IndexedIOTest, StoreIsHandedToTheArray) {
  IndexedIO<double> injection(VTree().set("name", "injection").set("store", "calibration"));
  IndexedIO<double> plain(named("plain"));
  injection.init();
  plain.init();
  EXPECT_TRUE(injection.store.isUnset());
  EXPECT_EQ(injection.value_array.store.get(), "calibration");
  EXPECT_EQ(injection.value_array.getName(), std::string("value_array"));
  EXPECT_EQ(injection.value_array.getParent(), &injection);
  EXPECT_EQ(injection.value_array.getLabel(), "Range Values");
  EXPECT_EQ(injection.value_array.detail.get(), "Range of values");
  EXPECT_TRUE(injection.value_array.hidden.get());
  EXPECT_TRUE(plain.store.isUnset());
  EXPECT_EQ(plain.value_array.store.get(), "");
}

}  // namespace
