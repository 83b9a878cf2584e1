#pragma once
// A relay of the simulated board: the coil on one output line moves the
// contacts, and an auxiliary contact reports their position on a sense input
// line once the contact delay has passed. A "welded" fault keeps the contacts
// where they are, whatever the coil does, until it is cleared.
//
// The model knows no lines itself: the wiring calls `coil` with each change
// of the coil line and hands in the writer of the sense line (an input level
// of a GPIO bank), so that one model serves any bank and line.
//
// Time: sim time in nanoseconds; `tick` (every sim tick) moves the contacts
// when their delay is over. The sense writer runs outside the model's lock,
// on the ticking thread.

#include <cstdint>
#include <functional>
#include <mutex>

namespace sim {

class RelayModel {
 public:
  using SenseWriter = std::function<void(bool level)>;

  // `inverted_sense`: the sense line reads low for closed contacts. The sense
  // line is written with the open position at once.
  RelayModel(SenseWriter sense, std::uint64_t delay_ns, bool inverted_sense = false);

  // The coil line's level changed (true: energised, contacts to close).
  void coil(bool energised, std::uint64_t now_ns);
  // Moves the contacts once the delay since the last coil change is over.
  void tick(std::uint64_t now_ns);

  void setDelay(std::uint64_t delay_ns);
  void setWelded(bool welded);
  bool welded() const;
  bool contactsClosed() const;

 private:
  mutable std::mutex mutex_;
  SenseWriter sense_;
  std::uint64_t delay_ns_;
  bool inverted_;
  bool energised_ = false;
  bool closed_ = false;
  bool welded_ = false;
  bool moving_ = false;
  std::uint64_t due_ns_ = 0;
};

// A push button of the simulated board on one input line: pressed drives the
// line to its active level.
class PushButtonModel {
 public:
  using LineWriter = std::function<void(bool level)>;

  // `active_low`: a pressed button pulls the line low. The line is written
  // with the released level at once.
  explicit PushButtonModel(LineWriter line, bool active_low = false);

  void press();
  void release();
  bool pressed() const;

 private:
  void drive(bool pressed);

  mutable std::mutex mutex_;
  LineWriter line_;
  bool active_low_;
  bool pressed_ = false;
};

}  // namespace sim
