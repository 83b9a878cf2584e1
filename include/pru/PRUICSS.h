#pragma once
// One PRU-ICSS: the programmable real-time unit subsystem whose two cores run
// the instrument's firmware. It maps the subsystem's register window, owns
// the cores pru0 and pru1 and the packet inbox whose control block lies in
// its shared RAM (byte 204), controls the standby of the OCP master port,
// loads and starts the firmware in the start passes and again on request, and
// runs a 100 ms routine that reads the cores' status and time slices, copies
// the firmware's log lines into the log and counts up a heartbeat.
//
// Shared RAM (window + 0x10000): cycle words of core c at 8c and 8c + 4, log
// read index (16-bit) at 16, write index at 20, four 44-byte log entries from
// 24, heartbeat at 200, the inbox's control block at 204; products keep
// their structures from 228 on and write them again on event 48 (fired after
// every clear of the shared RAM). Words shared with the firmware are
// accessed atomically (std::atomic_ref).
//
// Sessions on the firmware. A reprogramming clears the shared RAM and
// restarts the firmware, and a stop halts it: either would lose or restart
// the counts of a dose session, a controller's session or a console's
// treatment that runs on these cores. So the nodes whose sessions depend on
// the subsystem subscribe to `sessions`; each adds a text naming its session
// while one is active, and a reprogramming (by the button or by a changed
// image) or a press of the stop button is refused while any text came, with
// one "Error: " line naming them. The start passes and the program's own
// stop at its end are not refused.
//
// Threads: the start passes on the tree's thread, the routine on the 100 ms
// worker, button jobs on the I/O service, a reprogramming after an image
// change on the files watcher. `programming` is taken with one atomic
// test-and-set, so two reprogramming requests never run at once. The
// session queries run on the thread that asks to reprogram or stop.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "devices/RegisterComponent.h"
#include "pru/PRU.h"
#include "pru/PRUPacketInbox.h"

class PRUICSS : public RegisterComponent {
 public:
  static constexpr Events EVENT_SHARED_RAM_CLEARED = Events(48);
  static constexpr std::uint32_t kSharedRam = 0x10000;
  static constexpr std::uint32_t SYSCFG = 0x26004;
  static constexpr std::uint32_t kHeartbeat = 200;
  static constexpr std::uint32_t kInboxControl = 204;
  static constexpr std::uint32_t kProductArea = 228;

  explicit PRUICSS(const VTree& tree);
  ~PRUICSS() override;

  void init1() override;

  bool isSharedRAMMapped() const { return shared_ram.load(std::memory_order_acquire) != nullptr; }
  void program();
  void start();
  void stop();
  void enableOCP();
  void disableOCP();
  void clearSharedRAM();
  void poll();
  // The texts of the sessions active on the firmware, "; "-separated; empty
  // when none runs.
  std::string activeSessions() const;

  // Null until the window is mapped, then the window + 0x10000.
  std::atomic<std::uint8_t*> shared_ram{nullptr};

  // Asked before a reprogramming or a stop from outside: a subscriber
  // appends a text naming its session while one is active.
  Event<std::vector<std::string>&> sessions;

  PRUPacketInbox packet_inbox;
  PRU pru0;
  PRU pru1;
  DigitalIO programming;
  DigitalIO sub_memory_wait;
  DigitalIO standby_initialize;
  ButtonIO program_button;
  ButtonIO start_button;
  ButtonIO stop_button;

 protected:
  // The wait between OCP attempts (tests count them).
  virtual void pause(std::uint32_t ms);

 private:
  void onMapped();
  void onInitialized();
  // Writes SYSCFG from standby_initialize until SUB_MWAIT reads `wait`.
  bool settleOCP(bool wait);
  void writeSyscfg();
  bool readSubMemoryWait();
  void drainLog();
  // True, with one "Error: " line, while a session runs on the firmware.
  bool refusedBySession(const char* action) const;

  std::atomic_flag programming_flag_ = ATOMIC_FLAG_INIT;
};
