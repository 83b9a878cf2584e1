#pragma once
// The front panel and power wiring of the treatment monitor console on the
// simulated AM335x, as the console's GPIO lines and its I2C bus 2 see them:
//
//  - a key switch of three positions: the line of the selected position
//    reads high, the two others low (gpio0_30 OFF, gpio1_28 PREP, gpio0_31
//    TREAT); a broken switch leaves all three low;
//  - momentary start and pause contacts (gpio1_2, gpio1_3; high while
//    pressed) with their lamps (gpio1_18, gpio1_19) observable;
//  - the emergency-off button: contact A (gpio1_31) high while not pressed,
//    contact B (gpio1_30) and the auxiliary contact (gpio1_5) at the
//    opposite level of A while healthy; a fault switch makes B follow A;
//  - the 24 V sense (gpio2_5), high while external power is present; a
//    switch moves the console to its battery;
//  - the pause relay (coil gpio1_6, sense gpio1_4) and the overflow relay
//    (coil gpio1_7, sense gpio1_1), both with senses that read low for
//    closed contacts;
//  - the error output (gpio2_3) observable;
//  - on "/dev/i2c2": the port expander (32), the audio amplifier (24) and
//    the battery monitor (8).
//
// An operator script plays key positions, presses, the EMO and the power
// over sim time, from the panel's start, once or every "repeat_s":
//
//   "hl340 panel": {"key": "off", "external_power": true, "emo_pressed": false,
//                   "emo_b_follows_a": false, "relay_delay_ms": 10,
//                   "repeat_s": 30,
//                   "script": [{"at_s": 1, "key": "prep"},
//                              {"at_s": 3, "key": "treat"},
//                              {"at_s": 4, "press": "start"},
//                              {"at_s": 4.2, "release": "start"},
//                              {"at_s": 9, "emo": "pressed"},
//                              {"at_s": 10, "external_power": false}]}
//
// Every key is optional; a key position is "off", "prep", "treat" or
// "broken", an "emo" step "pressed" or "released".
//
// Threads: the machine's tick plays the script and moves the relays; tests
// and the script call the switches. One lock guards the panel's state; the
// banks' listeners never call back into the panel.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/Firmware.h"
#include "sim/GpioBank.h"
#include "sim/RelayModel.h"
#include "sim/RelayWiring.h"

namespace sim {

class Machine;

class Hl340Panel : public FirmwareModel {
 public:
  enum class Key { off, prep, treat, broken };
  enum class Button { start, pause };

  // The console's chips on its bus 2.
  static constexpr const char* kBus = "/dev/i2c2";
  static constexpr std::uint32_t kExpanderAddress = 32;
  static constexpr std::uint32_t kAmplifierAddress = 24;
  static constexpr std::uint32_t kBatteryAddress = 8;
  static constexpr std::uint64_t kRelayDelayNs = 10000000;

  // One step of the operator script: what happens at a time after the start.
  struct Step {
    std::uint64_t at_ns = 0;
    std::optional<Key> key;
    std::optional<Button> press;
    std::optional<Button> release;
    std::optional<bool> emo_pressed;
    std::optional<bool> external_power;
  };

  struct Settings {
    Key key = Key::off;
    bool external_power = true;
    bool emo_pressed = false;
    bool emo_b_follows_a = false;
    std::uint64_t relay_delay_ns = kRelayDelayNs;
    // 0: the script runs once.
    std::uint64_t repeat_ns = 0;
    std::vector<Step> script;
  };

  // Drives the panel's lines from the settings at once and attaches the
  // chips to the machine's bus 2.
  Hl340Panel(Machine& machine, Settings settings);
  ~Hl340Panel() override;
  Hl340Panel(const Hl340Panel&) = delete;
  Hl340Panel& operator=(const Hl340Panel&) = delete;

  // The script's clock starts here.
  void start(const FirmwareSite& site) override;
  // Plays the steps that are due, then moves the relays.
  void tick(std::uint64_t dt_ns) override;

  // --- switches --------------------------------------------------------------------
  void setKey(Key key);
  void press(Button button);
  void release(Button button);
  void setEmoPressed(bool pressed);
  // The fault of a welded or miswired contact B: it reads A's level.
  void setEmoBFollowsA(bool follows);
  // False: the console runs on its battery.
  void setExternalPower(bool present);

  // --- what the console drives -----------------------------------------------------
  Key key() const;
  bool lampOn(Button button) const;
  bool errorOutputHigh() const;
  RelayModel& pauseRelay() { return relay_a_->relay(); }
  RelayModel& overflowRelay() { return relay_b_->relay(); }

  // The section "hl340 panel" of a "sim/machine.json" text, started on the
  // machine; null when there is none or it cannot be taken (one "Error: "
  // line).
  static std::shared_ptr<Hl340Panel> fromDocument(Machine& machine, const std::string& document);
  // "off", "prep", "treat", "broken"; std::invalid_argument for another text.
  static Key keyNamed(const std::string& name);
  // "start" or "pause"; anything else throws std::invalid_argument.
  static Button buttonNamed(const std::string& name);

 private:
  void apply(const Step& step);
  // The EMO contacts from the state; lock held.
  void driveEmo();
  PushButtonModel& button(Button which) { return which == Button::start ? start_ : pause_; }

  Machine& machine_;
  const GpioLine key_off_, key_prep_, key_treat_;
  const GpioLine start_lamp_, pause_lamp_, emo_a_, emo_b_, emo_aux_, sense_24v_, error_;
  PushButtonModel start_;
  PushButtonModel pause_;
  std::unique_ptr<RelayWiring> relay_a_;
  std::unique_ptr<RelayWiring> relay_b_;
  const std::vector<Step> script_;
  const std::uint64_t repeat_ns_;
  mutable std::mutex mutex_;
  Key key_;
  bool emo_pressed_;
  bool emo_b_follows_a_;
  std::uint64_t script_start_ns_ = 0;
  std::size_t next_step_ = 0;
};

}  // namespace sim
