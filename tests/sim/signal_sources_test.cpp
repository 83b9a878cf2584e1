// The plain signal sources of "sim/machine.json": constants, sines, and the
// entries that are refused.

#include "sim/SignalSources.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/CapturedOutput.h"

namespace {

TEST(SimSignalSources, ConstantsAndSinesFromTheMachineFile) {
  sim::AnalogWorld world;
  test::CapturedOutput out;
  sim::configure_sources(world, R"({"real_time_factor": 1.0, "signal sources": {
      "a": 50e-9,
      "b": {"sine": {"offset": 80e-9, "amplitude": 40e-9, "frequency": 0.25}},
      "c": {"sine": {"amplitude": 2, "frequency": 1, "phase": 1.5707963267948966}},
      "bad_text": "loud",
      "bad_kind": {"ramp": {}},
      "bad_sine": {"sine": 3}}})");
  EXPECT_DOUBLE_EQ(world.sample("a", 123456789), 50e-9);
  // The times are nanoseconds. At 0.25 Hz, 1 s is a quarter period, so "b" is at its peak of 80e-9
  // + 40e-9, and at 3 s at its trough of 40e-9. "c" has no offset and starts a quarter period
  // ahead, so it falls from 2 to -2 within half a second.
  struct Case {
    const char* name;
    std::uint64_t ns;
    double value;
  } cases[] = {{"b", 0, 80e-9}, {"b", 1000000000, 120e-9}, {"b", 3000000000, 40e-9}, {"c", 0, 2.0}, {"c", 500000000, -2.0}};
  for (const Case& c : cases) EXPECT_NEAR(world.sample(c.name, c.ns), c.value, 1e-12) << c.name << " " << c.ns;
  for (const char* name : {"bad_text", "bad_kind", "bad_sine"}) EXPECT_EQ(world.source(name), nullptr) << name;
  const auto messages = out.messages();
  // One message for each refused entry; the accepted ones stay silent.
  ASSERT_EQ(messages.size(), 3u);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  for (const std::string& line : messages) EXPECT_EQ(line.rfind("Error: sim/machine.json signal source bad_", 0), 0u) << line;
}

TEST(SimSignalSources, NoSectionOrNoDocumentChangesNothing) {
  sim::AnalogWorld world;
  test::CapturedOutput out;
  sim::configure_sources(world, "");
  sim::configure_sources(world, R"({"real_time_factor": 1.0})");
  sim::configure_sources(world, R"({"signal sources": [1, 2]})");
  EXPECT_EQ(world.source("a"), nullptr);
  const auto messages = out.messages();
  // Three calls give one message: an empty document and a missing section are silent, and only a
  // section of the wrong type is reported.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: sim/machine.json signal sources not taken: not an object");
}

}  // namespace
