#pragma once
// The interlock control interface on the AM335x board. It supervises the
// interlock relays of a treatment room and its room selection without driving
// any of them: four 8-bit port expanders on "i2c1" read the two redundant
// readback contacts of six hard and four soft interlock relays and of the
// hard and soft output relays (one `EKURelayPair` each), the two room select
// bits, the connect faults of the "Signal In" and "Signal Out" cables and the
// 24 V supply fault, and drive three LEDs. The room and the three status IOs
// are derived from the pins; each status IO has an interlock that faults
// while it is true. A two-line identity display sits on the same bus.
//
// Its label, icon and detail are written over the configuration.
//
// A pin that was never read gives no status: its status IO stays unset, and
// an interlock whose status IO was never set sees no fault, so nothing trips
// before the first read of the expanders. An expander that does not answer
// (never, or no longer) keeps its pins, but what it supervises reads as a
// fault: the status IOs of expander 3 go true and the relay pairs on it show
// "fault" and trip their weld-detect interlocks.
//
// Threads: the evaluation runs on the "evaluate" service's thread (100 per
// second) and, as the component hook, in the control loop; the change
// subscriptions run on the thread of the expander driver that changes a pin.
// Every value they share is set through the fields' race-free set, which
// ignores an equal value, and is recomputed from the pins each time.

#include <array>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/Service.h"
#include "devices/AM335X.h"
#include "devices/GPIO.h"
#include "devices/PCF857x.h"
#include "devices/US2066.h"
#include "products/EKURelayPair.h"

class EKU : public AM335X {
 public:
  static constexpr std::size_t kRelayPairs = 12;

  explicit EKU(const VTree& tree);
  ~EKU() override;

  void init3() override;
  HTML& renderContentHTML(HTML& element) const override;
  void onEvaluate() override;

  // The room from the two select bits (bit 0 + 2 x bit 1).
  void updateRoom();
  // The three status IOs from their pins of expander 3.
  void updateStatus();

  GPIO board_power;
  IDScreen oled;
  // "evaluate": named apart from the component walk it would hide.
  Service evaluate_service;
  PCF8574 port_expander_1;
  PCF8574 port_expander_2;
  PCF8574 port_expander_3;
  PCF8574 port_expander_4;
  // The pins with a role of their own.
  DigitalIO& room_select_bit_1;
  DigitalIO& room_select_bit_0;
  DigitalIO& signal_in_connect_fault;
  DigitalIO& signal_out_connect_fault;
  DigitalIO& fault_24v;
  DigitalIO& initiated_led;
  DigitalIO& active_led;
  DigitalIO& com_led;
  IO<int> room_selected;
  DigitalIO signal_in_disconnected;
  DigitalIO signal_out_disconnected;
  DigitalIO power_fault_24v;
  EKURelayPair hard_0;
  EKURelayPair hard_1;
  EKURelayPair hard_2;
  EKURelayPair hard_3;
  EKURelayPair hard_4;
  EKURelayPair hard_5;
  EKURelayPair hard_out;
  EKURelayPair soft_0;
  EKURelayPair soft_1;
  EKURelayPair soft_2;
  EKURelayPair soft_3;
  EKURelayPair soft_out;
  InterlockIO signal_in_disconnect_interlock;
  InterlockIO signal_out_disconnect_interlock;
  InterlockIO power_fault_24v_interlock;
  // The pairs in the order of evaluation: hard 0 to 5, hard out, soft 0 to
  // 3, soft out.
  const std::array<EKURelayPair*, kRelayPairs> relay_pairs;

 private:
  static void copyStatus(const DigitalIO& pin, DigitalIO& status);
};
