// The simulated treatment control system's section of the machine file: its
// settings and fault switches as taken, a bad section left out with one
// "Error: " line, and the beam it gives the console's pulse source (off
// until it turns the beam on). Its link to a console over Channel Access is
// tested against the real program (tests/products/hl340).
#include "sim/TreatmentControlSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/AnalogWorld.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/SignalSources.h"
#include "std/logging.h"

namespace {

// The record lines of the log while it lives.
class LogLines {
 public:
  LogLines() {
    logging::set_record_target([this](const std::string& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(record);
    });
  }
  ~LogLines() { logging::set_record_target({}); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(TreatmentControlSystemDocument, TakesItsSectionAndStartsWithTheBeamOff) {
  sim::AnalogWorld world;
  EXPECT_EQ(sim::TreatmentControlSystem::fromDocument(world, "{}"), nullptr);
  world.setSource(sim::hl340::kPulseSource, std::make_shared<sim::PulseSource>(500.0, true));
  // A port nobody serves: the peer keeps searching, which is all it does here.
  auto peer = sim::TreatmentControlSystem::fromDocument(
      world, R"({"treatment control system": {"prefix": "SN7", "authorization_code": 2, "session_id": 9,
                "ready_permit": false, "max_threshold": 0, "prescription": 50, "pulse_rate": 300,
                "silent_heartbeat": true, "port": 1}})");
  ASSERT_NE(peer, nullptr);
  const sim::TreatmentControlSystem::Settings& settings = peer->settings();
  EXPECT_EQ(settings.prefix, "SN7");
  EXPECT_EQ(settings.authorization_code, 2);
  EXPECT_EQ(settings.session_id, 9);
  EXPECT_FALSE(settings.ready_permit);
  EXPECT_EQ(settings.max_threshold, 0.0);
  EXPECT_EQ(settings.prescription, 50.0);
  EXPECT_TRUE(settings.silent_heartbeat);
  EXPECT_EQ(settings.port, 1);
  EXPECT_EQ(peer->state(), sim::TreatmentControlSystem::idle);
  auto source = std::dynamic_pointer_cast<const sim::PulseSource>(world.source(sim::hl340::kPulseSource));
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->beamOn());
  EXPECT_EQ(source->rate(), 300.0);
  peer->stop();
}

TEST(TreatmentControlSystemDocument, ABadSectionIsLeftOutWithOneErrorLine) {
  sim::AnalogWorld world;
  const char* const documents[] = {
      R"({"treatment control system": []})",
      R"({"treatment control system": {"prescription": 0}})",
      R"({"treatment control system": {"pulse_rate": -1}})",
      R"({"treatment control system": {"port": 70000}})",
      R"({"treatment control system": {"session_id": "one"}})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    LogLines log;
    EXPECT_EQ(sim::TreatmentControlSystem::fromDocument(world, document), nullptr);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("Error: sim/machine.json treatment control system not taken: "), std::string::npos)
        << lines.front();
  }
}

}  // namespace
