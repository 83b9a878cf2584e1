#pragma once
// A process controller under a test root for the controller base's tests: a
// controller whose reported state a test sets (its commands follow
// "pru_command_state", as over a register block) and that applies the state
// text rule of the product controllers, a control-point table, and a root
// that records what the controller posts to the notification inbox and when
// it reads or clears it; and a controller over a real register block.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/table/ControlPointTable.h"
#include "products/controls/Controller.h"
#include "products/controls/ControllerBase.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace test {

// The inbox calls in order: "post <category> <message>" (the message without
// the link that names the controller), "read all", "clear all".
class InboxRecordingRoot : public TestRoot {
 public:
  void postMessage(StringView message, StringView category) override {
    std::string text = message.str();
    // The link that names the node ends with ") ".
    const std::size_t link = text.find(") ");
    if (link != std::string::npos) text = text.substr(link + 2);
    record("post " + category.str() + " " + text);
  }
  void readAllMessages() override { record("read all"); }
  void clearAllMessages() override { record("clear all"); }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Reported states as the register block codes them; kNoBlock answers as a
// controller whose block is not attached yet.
enum Reported : int { kNoBlock = -1, kIdle = 0, kActive = 1, kError = 2, kStopped = 3, kComplete = 4 };

class SessionController : public ControllerBase {
 public:
  using ControllerBase::ControllerBase;

  bool isIdle() const override { return reported == kIdle; }
  bool isActive() const override { return reported == kActive; }
  bool isComplete() const override { return reported == kComplete; }
  bool isError() const override { return reported == kError || reported == kNoBlock; }
  bool isStopped() const override { return reported == kStopped; }
  bool isPauseCommanded() const override { return commanded(0); }
  bool isStartCommanded() const override { return commanded(1); }
  bool isStopCommanded() const override { return commanded(2); }
  bool isResetCommanded() const override { return commanded(3); }

  void onEvaluate() override { showSessionState(); }

  void loadControlPoint(std::uint32_t& index, ControlPointTable&) override {
    points.push_back(index);
    if (index == consume_at) index += consume_extra;
  }
  void loadRangePoint(std::uint32_t& index, ControlPointTable&) override { range_points.push_back(index); }

  std::atomic<int> reported{kNoBlock};
  std::vector<std::uint32_t> points;
  std::vector<std::uint32_t> range_points;
  std::uint32_t consume_at = ~0u;
  std::uint32_t consume_extra = 0;

 private:
  bool commanded(unsigned short code) const {
    return !pru_command_state.value.isUnset() && pru_command_state.value.get() == code;
  }
};

// A controller over the common header of a register block, with the state
// text rule of the product controllers.
class BlockController : public Controller<ControllerRegisters> {
 public:
  using Controller::Controller;
  void onEvaluate() override { showSessionState(); }
};

class ControllerTest : public TimerClockedTest {
 protected:
  static constexpr const char* kMapPath = "/root/config/control/control_point_config.xml";
  static constexpr const char* kPointsPath = "/root/config/control/control_points.csv";

  void TearDown() override {
    stop_and_destroy(controller);
    TimerClockedTest::TearDown();
  }

  // Builds the controller named "controller" below `parent` (the root when
  // null) and starts the whole tree.
  void make(VTree tree = VTree(), Vertex* parent = nullptr) {
    tree.setParent(parent ? parent : &root);
    if (!tree.has("name")) tree.set("name", "controller");
    controller = std::make_unique<SessionController>(tree, root.admin, table);
    root.init();
    root.take();
  }
  // One tick of the control loop on the controller: the evaluation (which
  // ends with the state text), then the output update.
  void report(Reported state) {
    controller->reported = state;
    controller->evaluate();
    controller->updateOutputs();
  }
  void setCommand(unsigned short code) { controller->pru_command_state.value.set(code); }
  unsigned short command() const { return controller->pru_command_state.value.get(); }

  // The map (with a timeslice table capturing the controller's timeslice
  // count when `timeslices` is set), then the points.
  void loadMap(bool timeslices = false) {
    std::string map = R"(<system><map><column name="spot_no"/><column name="layer_id"/></map>)";
    if (timeslices)
      map += R"(<timeslicedatabase><column name="count" io="/controller/timeslice_count"/></timeslicedatabase>)";
    device.write(kMapPath, map + "</system>");
    table.loadFileXML();
  }
  void loadPoints(const std::string& csv) {
    device.write(kPointsPath, csv);
    table.loadPoints();
  }

  DeviceRoot device;
  SimulatedBoard board;
  InboxRecordingRoot root;
  ControlPointTable table{VTree(&root).set("name", "control_point_table")};
  std::unique_ptr<SessionController> controller;
};

}  // namespace test
