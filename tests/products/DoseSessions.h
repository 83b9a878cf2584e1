#pragma once
// Dose sessions of a shipped demo's dose controller, driven as a user drives
// them: HTTP PUTs of the controller's buttons and settings against the real
// program, and reads of its state and charges. A session is started from the
// reset state and followed until the controller reports it over, or until
// its accumulation passes three times the prescription (a session that
// would not stop by itself is then stopped, so that one fault does not hide
// the cases after it).
//
//   test::DoseSessions sessions(demo, "/io/nz8/dose_controller");
//   sessions.prepare(20.0);
//   const test::DoseSessions::Result r = sessions.run(20.0);

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "products/DemoRoot.h"
#include "support/WaitUntil.h"

namespace test {

class DoseSessions {
 public:
  struct Result {
    bool started = false;
    // The state the session ended in: "completed", "stopped", or the state
    // it still showed when it was stopped from here.
    std::string state;
    double delivered = std::nan("");              // charge_accumulation, nC
    double point_prescription = std::nan("");     // point_charge_prescription, nC
  };

  DoseSessions(const DemoRoot& demo, std::string controller) : demo_(demo), controller_(std::move(controller)) {}

  std::string state() const { return demo_.get(controller_ + "/state/value.json"); }
  // The state with the commanded and reported states and the permits, for a
  // failure's message.
  std::string describe() const {
    std::string text = "state " + state();
    for (const char* io : {"pru_command_state", "pru_state", "ready_permit", "stopping_permit", "pausing_permit"})
      text += std::string(", ") + io + " " + demo_.get(controller_ + "/" + io + "/value.json");
    return text;
  }
  bool stateIs(const char* text) const { return state() == std::string("\"") + text + "\""; }
  double number(const std::string& child) const { return demo_.number(controller_ + "/" + child); }
  int press(const std::string& button) const { return demo_.put(controller_ + "/" + button, "true"); }
  int set(const std::string& child, const std::string& json) const { return demo_.put(controller_ + "/" + child, json); }

  // Back to reset (a finished session first), and the block reading it: a
  // fresh program's controller reads as "paused" until its first output
  // update writes the reset command into the block.
  bool reset() const {
    return wait_until(
        [&] {
          if (number("pru_command_state") == 3.0 && (stateIs("ready") || stateIs("locked"))) return true;
          if (number("pru_command_state") != 3.0 && !stateIs("dosing")) press("reset_button");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        },
        std::chrono::seconds(20));
  }
  bool prepare(double prescription_nc) const {
    if (!reset()) return false;
    if (set("charge_prescription", number_text(prescription_nc)) != 200) return false;
    return wait_until([&] { return number("charge_prescription") == prescription_nc && stateIs("ready"); },
                      std::chrono::seconds(20));
  }

  // One session from the ready state to its end, bounded by `limit`.
  Result run(double prescription_nc, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    Result result;
    press("start_button");
    result.started = wait_until([&] { return number("pru_command_state") == 1.0; }, std::chrono::seconds(5));
    if (!result.started) {
      result.state = state();
      return result;
    }
    wait_until(
        [&] {
          if (stateIs("completed") || stateIs("stopped")) return true;
          return number("charge_accumulation") > 3.0 * prescription_nc;
        },
        limit);
    result.state = state();
    if (result.state != "\"completed\"" && result.state != "\"stopped\"") press("stop_button");
    // The read of the block follows the firmware by a cycle: the charge is
    // taken once it reads the same twice, some cycles apart.
    double last = std::nan("");
    wait_until(
        [&] {
          const double now = number("charge_accumulation");
          const bool settled = now == last;
          last = now;
          if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return settled;
        },
        std::chrono::seconds(5));
    result.delivered = last;
    result.point_prescription = number("point_charge_prescription");
    return result;
  }

  static std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
  }

 private:
  const DemoRoot& demo_;
  const std::string controller_;
};

}  // namespace test
