// The interlock control interface on the simulated AM335x, its expanders and
// display as chip models on "/dev/i2c1": what it writes over its
// configuration, its children and pin keys, the room and status values from
// the pins, its interlocks, an expander that stops answering, where its
// evaluation runs, the simulated interlock relays on its pins, and its page.
#include "products/EKU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EkuBoard.h"
#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "sim/InterlockRelay.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"

namespace {

using test::EkuBoard;
using namespace std::chrono_literals;

// The three configured attributes differ from the values the product gives itself, so the label,
// icon and detail checks pass only if the product's own write wins over the configuration.
TEST_F(EkuBoard, WritesItsNamesOverTheConfigurationAndBuildsItsChildrenInOrder) {
  EXPECT_TRUE(NodeFactory::has("eku"));
  EXPECT_TRUE(NodeFactory::has("EKU"));
  make(VTree().set("label", "Mine").set("icon", "cube").set("detail", "Other"));
  EXPECT_EQ(product->getLabel(), "EKU");
  EXPECT_EQ(product->icon.get(), "lock");
  EXPECT_EQ(product->detail.get(), "Interlock Control Interface");

  EXPECT_EQ(product->board_power.getPath(), "/eku/gpio/board_power");
  EXPECT_TRUE(product->board_power.value.get());
  EXPECT_TRUE(product->board_power.hidden.get());
  EXPECT_EQ(product->board_power.offset.value.get(), 0x44E10890);
  EXPECT_EQ(product->board_power.index.value.get(), 66);
  EXPECT_EQ(product->oled.getPath(), "/eku/i2c1/oled");
  EXPECT_EQ(product->oled.address.value.get(), 61);
  EXPECT_EQ(product->oled.lines.value.get(), 2);
  EXPECT_EQ(product->evaluate_service.rate.value.get(), 100.0);
  EXPECT_EQ(product->evaluate_service.period_ms.value.get(), 9);
  EXPECT_TRUE(product->evaluate_service.hidden.get());
  // The array pairs index i with expander i + 1. The addresses need not rise with that number: the
  // demo test removes expander 1 at 32 and silences expander 3 at 33, so they are compared with
  // the fixture's table and not computed from i.
  const PCF8574* expanders[] = {&product->port_expander_1, &product->port_expander_2, &product->port_expander_3,
                                &product->port_expander_4};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expanders[i]->getPath(), "/eku/i2c1/port_expander_" + std::to_string(i + 1));
    EXPECT_EQ(expanders[i]->address.value.get(), static_cast<int>(EkuBoard::kAddresses[i]));
  }
  // The display and the expanders in the bus's order after its own children.
  const std::vector<Node*> on_bus = product->i2c1.childrenByIndex<Node>();
  // A display missing from the list makes the distance below 0 instead of 5. The ASSERT then ends
  // the test before oled_at is indexed past the end. A distance of 5 also proves that the display
  // and the four expanders are the last children on the bus.
  auto oled_at = std::find(on_bus.begin(), on_bus.end(), &product->oled);
  ASSERT_EQ(on_bus.end() - oled_at, 5);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(oled_at[1 + i], expanders[i]);

  EXPECT_EQ(product->room_selected.getLabel(), "Room Selected");
  EXPECT_EQ(product->room_selected.detail.get(),
            "The selected room. Only valid if the 'Signal In' and 'Signal Out' connectors are plugged in.");
  EXPECT_TRUE(product->room_selected.readonly.get());
  EXPECT_EQ(product->room_selected.value.get(), 0);
  struct Status {
    const DigitalIO* io;
    const char* label;
    const char* detail;
  } statuses[] = {
      {&product->signal_in_disconnected, "Signal In Disconnected", "The signal in cable is disconnected or marginal."},
      {&product->signal_out_disconnected, "Signal Out Disconnected",
       "The signal out cable is disconnected or marginal."},
      {&product->power_fault_24v, "24V Power Fault",
       "The 24V power input is marginal, relays may not operate correctly."}};
  for (const Status& s : statuses) {
    EXPECT_EQ(s.io->getLabel(), s.label);
    EXPECT_EQ(s.io->detail.get(), s.detail);
    EXPECT_TRUE(s.io->readonly.get());
  }
  struct Lock {
    const InterlockIO* io;
    const char* label;
    const char* detail;
  } locks[] = {{&product->signal_in_disconnect_interlock, "Signal In Disconnect",
                "The signal in cable is disconnected or marginal."},
               {&product->signal_out_disconnect_interlock, "Signal Out Disconnect",
                "The signal out cable is disconnected or marginal."},
               {&product->power_fault_24v_interlock, "24V Fault",
                "The 24V power input is marginal, relays may not operate correctly."}};
  for (const Lock& l : locks) {
    EXPECT_EQ(l.io->getLabel(), l.label);
    EXPECT_EQ(l.io->detail.get(), l.detail);
  }

  // The EKU's own children after the board's, in the order of construction.
  const char* const names[] = {"evaluate", "room_selected", "signal_in_disconnected", "signal_out_disconnected",
                               "power_fault_24v", "hard_0", "hard_1", "hard_2", "hard_3", "hard_4", "hard_5",
                               "hard_out", "soft_0", "soft_1", "soft_2", "soft_3", "soft_out",
                               "signal_in_disconnect_interlock", "signal_out_disconnect_interlock",
                               "power_fault_24v_interlock"};
  const std::vector<Node*> children = product->childrenByIndex<Node>();
  auto at = std::find(children.begin(), children.end(), &product->evaluate_service);
  // Twenty is the service, the room, three statuses, twelve relay pairs and three interlocks. The
  // check has to come before the loop, which indexes from this position without a bound of its
  // own, and it fails as soon as a child is added after the service.
  ASSERT_EQ(children.end() - at, 20);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(at[i]->getNameString(), names[i]);
  const char* const labels[] = {"Hard Interlock 0", "Hard Interlock 1", "Hard Interlock 2", "Hard Interlock 3",
                                "Hard Interlock 4", "Hard Interlock 5", "Hard Interlock Output", "Soft Interlock 0",
                                "Soft Interlock 1", "Soft Interlock 2", "Soft Interlock 3", "Soft Interlock Output"};
  // relay_pairs runs in the order of the labels: hard 0 to 5, hard output, soft 0 to 3, soft
  // output. The labels array needs an entry for each of the kRelayPairs pairs, since the loop's
  // bound comes from the product and not from the array.
  for (std::size_t i = 0; i < EKU::kRelayPairs; ++i) {
    EXPECT_EQ(product->relay_pairs[i]->getLabel(), labels[i]);
    EXPECT_TRUE(product->relay_pairs[i]->hidden.get());
  }
}

TEST_F(EkuBoard, LedPinsAreHiddenAndWritableAllOthersReadOnlyAndTheLedsStartOff) {
  make();
  struct Pin {
    int expander, pin;
    const char* label;
    const char* detail;
  };
  // A sample of the pins, numbered from 1 as in their paths. A null detail means that only the
  // label is compared.
  const Pin pins[] = {
      {1, 1, "Hard Interlock 0 A", nullptr},
      {1, 2, "Hard Interlock 0 B", nullptr},
      {1, 5, "Hard Interlock 2 A", nullptr},
      {1, 8, "Hard Interlock 3 B", nullptr},
      {2, 1, "Hard Interlock 4 A", nullptr},
      {2, 3, "Room Select Bit 1", "The 1st bit of the room selection signal."},
      {2, 4, "Room Select Bit 0", "The 0th bit of the room selection signal."},
      {2, 8, "Soft Interlock 1 B", nullptr},
      {3, 1, "'Signal In' Connect Fault", "Goes high if the 'Signal In' top connector is not plugged in."},
      {3, 2, "'Signal Out' Connect Fault", "Goes high if the 'Signal Out' bottom connector is not plugged in."},
      {3, 3, "24V fault", "Goes high if the 24V supplies drop below 18V. This would signify hardware failure."},
      {3, 4, "Hard Interlock 5 A", nullptr},
      {3, 6, "Initiated LED", nullptr},
      {3, 7, "Active LED", nullptr},
      {3, 8, "Com. LED", nullptr},
      {4, 1, "Soft Interlock 2 A", nullptr},
      {4, 5, "Hard Interlock Output A", nullptr},
      {4, 8, "Soft Interlock Output B", nullptr},
  };
  const PCF8574* expanders[] = {&product->port_expander_1, &product->port_expander_2, &product->port_expander_3,
                                &product->port_expander_4};
  for (const Pin& p : pins) {
    // Both table numbers count from 1 and both arrays from 0. The entry {3, 6} becomes
    // expanders[2]->channels[5], the same channel that initiated_led refers to further down.
    const DigitalIO& channel = expanders[p.expander - 1]->channels[p.pin - 1];
    SCOPED_TRACE(channel.getPath());
    EXPECT_EQ(channel.getLabel(), p.label);
    if (p.detail) EXPECT_EQ(channel.detail.get(), p.detail);
  }
  int outputs = 0;
  for (int e = 0; e < 4; ++e) {
    for (int pin = 0; pin < 8; ++pin) {
      const DigitalIO& channel = expanders[e]->channels[pin];
      SCOPED_TRACE(channel.getPath());
      // Index 2 is expander 3, and indexes 5 to 7 are its pins 6 to 8, the LEDs. One flag decides
      // all three expectations, because a pin the driver treats as an input must also be read-only
      // to the operator and visible, and an LED the reverse.
      const bool led = e == 2 && pin >= 5;
      EXPECT_EQ(channel.readonly.get(), !led);
      EXPECT_EQ(channel.hidden.get(), led);
      EXPECT_EQ(I2CSlave::isInputChannel(channel), !led);
      outputs += led;
    }
  }
  EXPECT_EQ(outputs, 3);
  EXPECT_EQ(&product->initiated_led, &product->port_expander_3.channels[5]);
  for (const DigitalIO* led : {&product->initiated_led, &product->active_led, &product->com_led}) {
    // Unset is a state of its own, apart from false, so the explicit off is checked separately
    // from the value.
    EXPECT_FALSE(led->value.isUnset());
    EXPECT_FALSE(led->value.get());
  }
  // On the chip: the three LED bits latched low, the inputs released.
  step();
  // 0x1F is binary 00011111: bits 5 to 7, the LEDs on pins 6 to 8, are low, and bits 0 to 4 stay
  // high. A PCF8574 pin can serve as an input only while its latch bit is high; with a low bit the
  // chip itself would hold the pin down and a closed contact would read as open.
  EXPECT_EQ(latch(3), 0x1F);
  EXPECT_EQ(latch(1), 0xFF);
}

TEST_F(EkuBoard, TheRoomFollowsItsTwoSelectBitsAtOnce) {
  make();
  struct Case {
    bool bit_1, bit_0;
    int room;
  };
  // Each case gives a different room from the one before it, so a value left over from the last
  // read cannot pass. The room is twice bit 1 plus bit 0: high and low give 2, low and high give
  // 1.
  for (const Case& c : {Case{true, false, 2}, Case{true, true, 3}, Case{false, false, 0}, Case{false, true, 1},
                        Case{true, false, 2}}) {
    SCOPED_TRACE(std::to_string(c.room));
    // The lower pin carries the higher bit: pin 3 of expander 2 is bit 1 and pin 4 is bit 0.
    // Swapping them would exchange rooms 1 and 2 and leave 0 and 3 unchanged.
    level(2, 3, c.bit_1);
    level(2, 4, c.bit_0);
    // One read of the expander: the change subscription computes the room.
    step();
    EXPECT_EQ(product->room_select_bit_1.value.get(), c.bit_1);
    EXPECT_EQ(product->room_select_bit_0.value.get(), c.bit_0);
    EXPECT_EQ(product->room_selected.value.get(), c.room);
  }
}

TEST_F(EkuBoard, TheSupplyFaultSetsItsStatusAtOnceAndItsInterlockAfterTheConditionTime) {
  make(VTree().set("power_fault_24v_interlock/condition_time/value", "0.5"));
  // These three inputs are high on a fault, so they are pulled low before the first read; the test
  // then starts with no fault and no condition time running.
  for (int pin = 1; pin <= 3; ++pin) level(3, pin, false);
  step();
  EXPECT_FALSE(product->power_fault_24v.value.get());
  EXPECT_TRUE(product->power_fault_24v_interlock.isNone());

  level(3, 3, true);
  step();
  EXPECT_TRUE(product->power_fault_24v.value.get());
  EXPECT_FALSE(product->power_fault_24v_interlock.isFault());
  // The first 0.3 s is short of the configured 0.5 s; the second brings the total to 0.6 s and the
  // interlock trips.
  advance(0.3);
  // The call names the base class, so exactly Component's evaluate runs here, on the test's
  // thread, whatever the product declares under the same name.
  product->Component::evaluate();
  EXPECT_FALSE(product->power_fault_24v_interlock.isFault());
  advance(0.3);
  product->Component::evaluate();
  EXPECT_TRUE(product->power_fault_24v_interlock.isFault());
  EXPECT_EQ(product->power_fault_24v_interlock.color.get(), "red");
  // The cables are plugged in: their interlocks stay without fault.
  EXPECT_FALSE(product->signal_in_disconnected.value.get());
  EXPECT_TRUE(product->signal_in_disconnect_interlock.isNone());
  EXPECT_TRUE(product->signal_out_disconnect_interlock.isNone());

  level(3, 3, false);
  step();
  EXPECT_FALSE(product->power_fault_24v.value.get());
  // Going back needs no condition time: one evaluation clears the interlock without the clock
  // being moved.
  product->Component::evaluate();
  EXPECT_TRUE(product->power_fault_24v_interlock.isNone());
}

TEST_F(EkuBoard, AStatusNeverSetTripsNothingUntilItsPinIsRead) {
  // Both cables unplugged on the chip, but nothing read yet.
  level(3, 1, true);
  level(3, 2, true);
  make();
  EXPECT_TRUE(product->signal_in_connect_fault.value.isUnset());
  EXPECT_TRUE(product->signal_in_disconnected.value.isUnset());
  EXPECT_TRUE(product->signal_in_disconnect_interlock.isNone());
  // Neither form of evaluation may turn an unread pin into a status. Writing false here would
  // report a plugged cable that nobody has looked at, and writing true would trip the interlock at
  // start.
  product->onEvaluate();
  product->Component::evaluate();
  EXPECT_TRUE(product->signal_in_disconnected.value.isUnset());
  EXPECT_TRUE(product->signal_in_disconnect_interlock.isNone());
  EXPECT_TRUE(product->signal_out_disconnect_interlock.isNone());
  EXPECT_TRUE(product->power_fault_24v_interlock.isNone());

  step();
  EXPECT_TRUE(product->signal_in_disconnected.value.get());
  // The fault is there with the first read, without an advance of the clock or a separate
  // evaluation; only the supply test above configures a delay.
  EXPECT_TRUE(product->signal_in_disconnect_interlock.isFault());
  EXPECT_TRUE(product->signal_out_disconnect_interlock.isFault());
}

TEST_F(EkuBoard, AnExpanderThatStopsAnsweringKeepsItsPinsButItsRelaysReadAsFaults) {
  make();
  // Bit 1 high and bit 0 low select room 2, and both contacts of hard relay 4 high make it closed:
  // a known state to compare with once the chip falls silent.
  level(2, 3, true);
  level(2, 4, false);
  level(2, 1, true);
  level(2, 2, true);
  step();
  ASSERT_EQ(product->room_selected.value.get(), 2);
  ASSERT_EQ(product->hard_4.state.value.get(), "closed");

  // This is the fixture's own array of chip models, counted from 0, so index 1 is port_expander_2.
  // The arrays of the same name in the tests above are locals that hold the product's objects.
  expanders[1]->setNoAnswer(true);
  // The levels move while the chip is silent, to what would be room 1 and a disagreeing relay. If
  // the room still reads 2 afterwards, the last good pin values were kept and nothing was read.
  level(2, 3, false);
  level(2, 4, true);
  level(2, 2, false);
  step();
  product->Component::evaluate();
  EXPECT_FALSE(product->port_expander_2.connected.value.get());
  EXPECT_EQ(product->port_expander_2.state.value.get(), "disconnected");
  EXPECT_EQ(product->port_expander_2.state.color.get(), "red");
  EXPECT_TRUE(product->room_select_bit_1.value.get());
  EXPECT_EQ(product->room_selected.value.get(), 2);
  // The relays on it are unsupervised: a fault, and the weld-detect
  // interlock trips after its condition time, as for a disagreement.
  EXPECT_EQ(product->hard_4.state.value.get(), "fault");
  EXPECT_EQ(product->soft_0.state.value.get(), "fault");
  product->hard_4.weld_detect_interlock.evaluate();
  // 1.1 s exceeds the relay pair's default condition time of 1 s.
  advance(1.1);
  product->hard_4.weld_detect_interlock.evaluate();
  EXPECT_TRUE(product->hard_4.weld_detect_interlock.isFault());
  // The others still answer, and their relays are as they were.
  EXPECT_TRUE(product->port_expander_1.connected.value.get());
  // This test sets no level on expander 1, so only the absence of a fault is claimed and not
  // whether the relay is open or closed.
  EXPECT_NE(product->hard_0.state.value.get(), "fault");

  expanders[1]->setNoAnswer(false);
  step();
  product->Component::evaluate();
  EXPECT_TRUE(product->port_expander_2.connected.value.get());
  EXPECT_EQ(product->port_expander_2.state.value.get(), "connected");
  // The first read after the silence picks up the levels set during it: bit 1 low and bit 0 high
  // give room 1.
  EXPECT_EQ(product->room_selected.value.get(), 1);
  // Still a fault, but now for another reason: the chip answers, and contact A is high while B is
  // low.
  EXPECT_EQ(product->hard_4.state.value.get(), "fault");
}

TEST_F(EkuBoard, TheEvaluationRunsOnTheServiceThreadAndInTheControlLoop) {
  // The second argument goes with the tests that need the service's thread at work; the others
  // call the evaluation themselves.
  make(VTree(), true);
  level(2, 3, true);
  level(2, 4, true);
  step();
  ASSERT_EQ(product->room_selected.value.get(), 3);
  // A value out of step with its pins is mended by the next evaluation: the
  // service's thread, 100 times a second.
  tick();
  // The pins still say room 3 and a closed contact. No bus step follows, so no pin change can
  // repair these values, and only an evaluation can.
  product->room_selected.value.set(0);
  product->hard_0.sense_a.value.set(false);
  EXPECT_TRUE(test::wait_until(
      [&] { return product->room_selected.value.get() == 3 && product->hard_0.sense_a.value.get(); }, 5000ms));

  // And the control loop's walk, with the service stopped.
  product->evaluate_service.Context::stop();
  // The thread must have ended before the values are spoiled again. Otherwise it could mend them
  // first, and the check of the control loop's walk would pass without the walk doing anything.
  product->evaluate_service.join();
  tick();
  product->room_selected.value.set(1);
  product->hard_0.sense_a.value.set(false);
  product->Component::evaluate();
  EXPECT_EQ(product->room_selected.value.get(), 3);
  EXPECT_TRUE(product->hard_0.sense_a.value.get());
}

TEST_F(EkuBoard, TheDisplayShowsTheNameAndTheAddressWithoutPrefixes) {
  root->net.hostname.value.set("eku-7");
  root->net.primary_address_message.value.set("10.0.0.9");
  make();
  // An io_context that has run out of work stays stopped, and poll() would then return without
  // running a handler; restart() makes it take up the queued ones.
  root->async.ioContext().restart();
  root->async.ioContext().poll();
  EXPECT_EQ(oled->rows(), (std::vector<std::string>{"eku-7", "10.0.0.9"}));
  EXPECT_FALSE(oled->fourLines());
}

// The simulated interlock relays of the board, on the expanders' pins.
TEST_F(EkuBoard, ThePairsFollowTheSimulatedInterlockRelays) {
  sim::AnalogWorld& world = simulated->analog();
  // The simulated inputs count from 0 and the product's pins from 1: in4 and in5 are pins 5 and 6,
  // the A and B contacts of hard relay 2.
  sim::InterlockRelay hard_2(world, "eku/port_expander_1/in4", "eku/port_expander_1/in5");
  sim::InterlockRelay soft_out(world, "eku/port_expander_4/in6", "eku/port_expander_4/in7");
  make();
  step();
  EXPECT_EQ(product->hard_2.state.value.get(), "open");
  EXPECT_EQ(product->soft_out.state.value.get(), "open");

  hard_2.setClosed(true);
  step();
  EXPECT_EQ(product->hard_2.state.value.get(), "closed");
  EXPECT_EQ(product->hard_2.state.color.get(), "green");
  EXPECT_EQ(product->soft_out.state.value.get(), "open");

  // Welded closed: B stays high while the relay opens.
  hard_2.setWelded(sim::InterlockRelay::Contact::b, true);
  // The weld is set while the relay is closed, so B is held high when the relay opens and only A
  // falls.
  hard_2.setClosed(false);
  step();
  EXPECT_FALSE(product->hard_2.sense_a.value.get());
  EXPECT_TRUE(product->hard_2.sense_b.value.get());
  EXPECT_EQ(product->hard_2.state.value.get(), "fault");
  advance(1.1);
  product->Component::evaluate();
  EXPECT_TRUE(product->hard_2.weld_detect_interlock.isFault());

  // Released, it follows the relay again.
  hard_2.setWelded(sim::InterlockRelay::Contact::b, false);
  step();
  EXPECT_EQ(product->hard_2.state.value.get(), "open");
}

TEST_F(EkuBoard, ThePageShowsTheRoomAndOneLinePerPair) {
  make();
  HTML page("main");
  product->renderContentHTML(page);
  ASSERT_GE(page.childCount(), 2u);
  const HTML& top = page.child(0);
  EXPECT_EQ(test::attr(top, "class"), "row gaps align-center justify-between");
  ASSERT_EQ(top.childCount(), 1u);
  EXPECT_NE(test::attr(top.child(0), "class").find("bp5-inline"), std::string::npos);
  std::vector<std::string> paths;
  test::collect_paths(top, paths);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/eku/room_selected"), paths.end());

  const HTML& sections = page.child(1);
  EXPECT_EQ(test::attr(sections, "class"), "row gaps align-start");
  const std::vector<const HTML*> details = test::all(sections, "details");
  ASSERT_EQ(details.size(), 2u);
  const char* const titles[] = {"Hard Interlocks", "Soft Interlocks"};
  const std::vector<std::vector<std::string>> texts = {{"0", "1", "2", "3", "4", "5", "Out"},
                                                       {"0", "1", "2", "3", "Out"}};
  const std::vector<std::vector<std::string>> pairs = {
      {"hard_0", "hard_1", "hard_2", "hard_3", "hard_4", "hard_5", "hard_out"},
      {"soft_0", "soft_1", "soft_2", "soft_3", "soft_out"}};
  for (std::size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(titles[s]);
    EXPECT_NE(test::written(*details[s]).find(titles[s]), std::string::npos);
    EXPECT_EQ(test::attr(*details[s], "open"), "true");
    // The first div is looked at only if there is one; without any, the empty string fails the
    // comparison instead of an index running past an empty list.
    EXPECT_EQ(test::all(*details[s], "div").empty() ? "" : test::attr(*test::all(*details[s], "div")[0], "class"),
              "column gaps");
    const std::vector<const HTML*> spans = test::all(*details[s], "span");
    // A section can hold other spans, nested in the fields, so a relay line is recognised by its
    // exact grid style. Of the four columns the first is the span's own text, which is why each
    // line has only three children: state, A and B.
    std::vector<const HTML*> lines;
    for (const HTML* span : spans)
      if (test::attr(*span, "style") == "grid-template-columns: 4em 6em 3em 3em; display: inline-grid;")
        lines.push_back(span);
    ASSERT_EQ(lines.size(), texts[s].size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i]->text(), texts[s][i]);
      ASSERT_EQ(lines[i]->childCount(), 3u);
      const std::string pair = "/eku/" + pairs[s][i] + "/";
      const char* const ios[] = {"state", "sense_a", "sense_b"};
      for (std::size_t k = 0; k < 3; ++k) {
        std::vector<std::string> named;
        test::collect_paths(lines[i]->child(k), named);
        ASSERT_FALSE(named.empty());
        // A field may contribute more than one path; the first must be the field itself, in the
        // order state, A, B.
        EXPECT_EQ(named[0], pair + ios[k]);
        EXPECT_EQ(test::attr(lines[i]->child(k), "style"), "margin: 0");
      }
    }
  }
}

// The three threads that set the EKU's values at once (run under `make
// tsan`): the "evaluate" service, the control loop's walk and the expander
// driver's bus steps, while the chips' levels change under them. Once the
// levels rest, every derived value agrees with its pins.
TEST_F(EkuBoard, TheServiceTheControlLoopAndTheDriverSetTheValuesAtOnce) {
  make(VTree(), true);
  for (int pin = 1; pin <= 3; ++pin) level(3, pin, false);
  std::atomic<bool> done{false};
  std::thread control_loop([&] {
    while (!done.load()) product->Component::evaluate();
  });
  std::thread levels([&] {
    // The different divisors keep the combinations shifting. Round 9 sets pin 2 of expander 1 low,
    // selects room 2 (9 % 2 is 1, 9 % 5 is 4) and leaves the supply good.
    for (unsigned round = 0; !done.load(); ++round) {
      level(1, 1 + round % 8, round % 3 != 0);
      level(2, 3, round % 2);
      level(2, 4, round % 5 < 2);
      level(3, 3, round % 7 == 0);
      level(4, 1 + round % 8, round % 2);
      std::this_thread::yield();
    }
  });
  // The test's own thread plays the expander driver, reading the chips while the other threads
  // run.
  for (int i = 0; i < 300; ++i) step();
  done.store(true);
  // Both threads must be finished before the resting levels are set, or a late round could
  // overwrite one of them and the final state would never be reached.
  levels.join();
  control_loop.join();

  // At rest: hard 0 closed, the room 2, the supply good.
  for (int pin = 1; pin <= 8; ++pin) level(1, pin, true);
  level(2, 3, true);
  level(2, 4, false);
  level(3, 3, false);
  step();
  // The service's thread is still evaluating beside this one, so the final state is waited for
  // instead of being expected at once.
  EXPECT_TRUE(test::wait_until(
      [&] {
        return product->room_selected.value.get() == 2 && product->hard_0.state.value.get() == "closed" &&
               product->hard_0.state.color.get() == "green" && !product->power_fault_24v.value.get() &&
               product->hard_3.sense_b.value.get();
      },
      5000ms));
}

}  // namespace
