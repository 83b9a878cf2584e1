#pragma once
// The interlock test unit on the ZEK6 base board: it watches eight interlock
// inputs and the summary (expected-status) line of the equipment it is wired
// to, checks that the summary agrees with the inputs (all high: true), blinks
// its indicator while they disagree, and on request runs an interrupt test
// that trips each interlock in turn through its test output and checks that
// the interlock input and the summary line follow. All lines are GPIO lines
// of the board.
//
// A disagreement is flagged only when two consecutive polls see it
// (`mismatch_pending`, one for the process, notes the first); one agreeing
// poll clears it. A failed test leaves every test output high and the flag
// set; a later test that passes, or a user, switches them back.
//
// Threads: the poll (100 Hz) and the interrupt test run on the thread of
// "gpio_poll", so the poll pauses while a test runs; the indicator step (4
// Hz) on the thread of "indicator_update"; the 3 s start-up trip on the start
// thread; button presses on a live-data connection's thread only queue the
// test. `status_mismatch` is atomic, and every change of the indicator line's
// command, with the look at the flag that decides it, is made under one
// small lock, so that an inversion of the indicator step and a write of the
// poll never interleave.

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "core/ButtonIO.h"
#include "core/IOArray.h"
#include "core/Service.h"
#include "core/StateIO.h"
#include "devices/GPIOModule.h"
#include "products/ZEK6.h"

class YZ3 : public ZEK6 {
 public:
  static constexpr std::size_t kInterlocks = 8;
  // The start-up trip holds the test outputs high this long.
  static constexpr unsigned kStartupTripMs = 3000;
  // The interrupt test's wait before each look at the lines.
  static constexpr unsigned kTestSettleMs = 100;

  explicit YZ3(const VTree& tree);
  // Stops both service threads, which reach the members.
  ~YZ3() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // The board's pass, then the pads, the directions and the start levels.
  void init1() override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderConfigurationHTML(HTML& element) const override;
  HTML& renderChartsHTML(HTML& element) const override;
  void resetOutputs() override;
  void resetChildOutputs() override;

  // One poll: the banks read, "measured_status" from the inputs, the
  // agreement with "expected_status", the ready line.
  void poll();
  // One indicator step: the indicator inverted while a mismatch is flagged.
  void stepIndicator();
  // A press of "test_button": queues the interrupt test on the poll's
  // thread unless one is queued or running.
  void requestTest();
  // The interrupt test itself (on the poll's thread).
  void runInterruptTest();

  bool isMismatchFlagged() const { return status_mismatch.load(); }
  // The indicator line's command now (false while unset).
  bool indicatorCommand() const;

  std::array<GPIOModule::Channel*, kInterlocks> interlock_inputs;
  std::array<GPIOModule::Channel*, kInterlocks> test_outputs;
  GPIOModule::Channel& expected_line;
  GPIOModule::Channel& indicator_line;
  GPIOModule::Channel& ready_line;

  std::atomic<bool> status_mismatch{false};
  // Set by the first poll that sees a disagreement; one for the process.
  static std::atomic<bool> mismatch_pending;

  StateIO<bool> expected_status;
  StateIO<bool> measured_status;
  IOArray<StateIO<bool>, kInterlocks> interlock;
  Service gpio_poll;
  Service indicator_update;
  ButtonIO test_button;
  StateIO<std::string> test_status;
  StateIO<unsigned char> test_state;

 private:
  void onInitialized();
  void readBanks();
  void setIndicator(bool level);
  void setTestOutputs(bool level);
  void updateStatusText();

  std::mutex indicator_mutex_;
  // A test is queued or running.
  std::atomic<bool> test_queued_{false};
};
