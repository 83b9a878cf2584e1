// The treatment monitor console's state machine on the simulated AM335x with
// manual time and the simulated console panel: the key switch, the error
// checks in their order, the state table, the functional state for the
// treatment control system, the clear button and the outputs that follow
// the state (error line, relays, button lamps, beam status).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "products/hl340/HL340.h"
#include "sim/GpioBank.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/Hl340Panel.h"
#include "sim/SignalSources.h"
#include "std/logging.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace {

using Key = sim::Hl340Panel::Key;

// The control system's delivery states as it writes them.
constexpr int kTcsIdle = 0, kTcsBeamOn = 2, kTcsComplete = 4;

// Fixture that runs the real HL340 product against a simulated board, with time moved by hand.
// Tests set inputs through the panel model or by writing the product's values, let cycle() carry
// them through, and then read the product and the simulated pins.
struct Hl340States : test::TimerClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::shared_ptr<sim::Hl340Panel> panel;
  // Held by pointer so that TearDown can destroy it at a chosen moment. The members above it are
  // declared first and so outlive it.
  std::unique_ptr<HL340> product;
  // Incremented before it is written, so each write is a new value and counts as a change: the
  // first one written is 2.
  unsigned int heartbeat = 1;
  // Runs on across calls of cycle(), so that single-cycle calls still alternate between moving the
  // heartbeat and leaving it.
  int cycles = 0;
  bool heartbeat_alive = true;

  // The order matters: the firmware images, the pulse source and the panel are in place before the
  // product is built, and root.init() runs only once the product hangs in its tree.
  void SetUp() override {
    TimerClockedTest::SetUp();
    test::install_stub_firmware(device, {sim::hl340::kCounterImage, sim::hl340::kPru1Image});
    setBeam(false);
    panel = std::make_shared<sim::Hl340Panel>(simulated.machine(), sim::Hl340Panel::Settings{});
    // The panel runs as one more firmware model on the simulated board. The fixture keeps its own
    // shared pointer to move the key, press buttons and read contacts.
    simulated->startFirmware(panel, sim::FirmwareSite{&simulated.machine()});
    VTree tree;
    tree.setParent(&root);
    product = std::make_unique<HL340>(tree);
    root.init();
  }
  void TearDown() override {
    // The product goes first, while the root, the board and the base class's clock that it was
    // working with are still there.
    test::stop_and_destroy(product, &root.async);
    TimerClockedTest::TearDown();
  }
  void setBeam(bool on) {
    // The beam is switched by putting a new source in place of the old one. This supplies pulses
    // only: what the control system reports is set separately with tcs(), so a test can have
    // either without the other.
    simulated->analog().setSource(sim::hl340::kPulseSource, std::make_shared<sim::PulseSource>(1000.0, on));
  }
  // Control cycles of 1 ms. The control system's heartbeat moves every
  // other cycle while alive: a change only restarts the link's timer, an
  // unchanged cycle within 0.3 s of it reads the link alive.
  void cycle(int count = 1) {
    // Each pass moves the heartbeat if due, advances the board by 1 ms and the clock by the same
    // 0.001 s, then evaluates and writes the outputs. Inputs thus belong to the current
    // millisecond, and outputs follow the state just computed. A first cycle(20) writes the
    // heartbeat ten times, on passes 2, 4 and so on up to 20.
    for (int i = 0; i < count; ++i) {
      if (heartbeat_alive && (++cycles % 2) == 0) product->control_system_heartbeat.value.set(++heartbeat);
      simulated->advance(1);
      step(0.001);
      root.evaluate();
      root.updateOutputs();
    }
  }
  // What the control system writes for an authorised treatment.
  void authorise(double threshold = 100.0) {
    // Sets the four values together: a nonzero code, a session, the permit and the threshold. The
    // delivery state is left alone, so tests add tcs(). Tests that run the beam for long pass a
    // threshold far above the default 100, or the count would raise error 300 first.
    HL340TCS& tcs = product->treatment_controller;
    tcs.authorization_code.value.set(1);
    tcs.session_id_int.value.set(7);
    tcs.tcs_ready_permit_granted.value.set(true);
    product->dose.max_threshold.value.set(threshold);
  }
  void tcs(int state) { product->treatment_controller.tdcs_state.value.set(state); }
  // Finds the counter model among the board's running firmware by its type. The board owns it, and
  // the result is null if there is none, so call this only once the counter firmware runs.
  sim::Hl340CounterFirmware* counterFirmware() {
    sim::Hl340CounterFirmware* found = nullptr;
    simulated->forEachFirmware([&](sim::FirmwareModel& model) {
      if (auto* counter = dynamic_cast<sim::Hl340CounterFirmware*>(&model)) found = counter;
    });
    return found;
  }
  std::string state() const { return product->state.value.get(); }
  std::string colour() const { return product->state.color.get(); }
  std::string detail() const { return product->state.detail.get(); }
  std::string prompt() const { return product->state_message.value.get(); }
  // Reads the level of the simulated pin itself, not the product's idea of it, so it proves that
  // the output got as far as the hardware.
  bool errorLineHigh() { return simulated->memory().model<sim::GpioBank>("gpio2")->level(3); }
};

TEST_F(Hl340States, ReadyAtTreatWhenAuthorisedAndTheControlSystemIdle) {
  authorise();
  tcs(kTcsIdle);
  panel->setKey(Key::treat);
  // Twenty cycles are 20 ms, well inside the link's 0.3 s, and the heartbeat moves throughout, so
  // no link error can get in the way of "READY".
  cycle(20);
  HL340& c = *product;
  EXPECT_EQ(c.error_code, 0);
  EXPECT_EQ(state(), "READY");
  EXPECT_EQ(colour(), "green");
  EXPECT_EQ(detail(), "User turns key, device ready to press START button");
  EXPECT_EQ(prompt(), "Press START when ready");
  EXPECT_TRUE(c.start_button.is_blinking.isTrue());
  EXPECT_TRUE(c.beam_status.isTrue());
  EXPECT_EQ(c.beam_status.getLabel(), "BEAM ARMED");
  EXPECT_EQ(c.beam_status.color.get(), "green");
  EXPECT_EQ(c.func_state.value.get(), 3u);
  EXPECT_EQ(c.op_state.value.get(), 0u);
  EXPECT_FALSE(errorLineHigh()) << "the error line falls with the first step outside \"ERROR\"";
  EXPECT_FALSE(panel->lampOn(sim::Hl340Panel::Button::pause));
}

// Calls onEvaluate() directly instead of cycle() so that the two evaluations after the press can
// be looked at one by one: the first changes the state's value only, the second fills in colour,
// detail and prompt.
TEST_F(Hl340States, StartRequestsIrradiationAndTheNextCycleWaitsForBeamOn) {
  authorise();
  tcs(kTcsIdle);
  panel->setKey(Key::treat);
  cycle(20);
  ASSERT_EQ(state(), "READY");
  HL340& c = *product;
  // Gives the elapsed time a visible 5 s, so that the value below 0.5 found after START can only
  // come from a restart.
  c.dose.time_elapsed.start();
  step(5.0);
  c.dose.time_elapsed.update();
  ASSERT_GE(c.dose.time_elapsed.value.get(), 5.0);
  // A heartbeat within the link's 0.3 s after the long step.
  c.control_system_heartbeat.value.set(++heartbeat);
  // The 5 s step alone would have outrun the link's timer. This evaluation shows that the console
  // is still "READY" before the contact closes.
  c.onEvaluate();
  ASSERT_EQ(state(), "READY");
  // The contact closes: the control loop's next evaluation takes the press.
  c.start_line.readback.value.set(true);
  // Writing the readback records the press but does not evaluate it.
  EXPECT_EQ(state(), "READY");
  c.onEvaluate();
  EXPECT_EQ(state(), "IRRADIATION_REQUESTED");
  EXPECT_EQ(colour(), "green") << "value only";
  EXPECT_EQ(detail(), "User turns key, device ready to press START button");
  EXPECT_EQ(prompt(), "Press START when ready");
  EXPECT_LT(c.dose.time_elapsed.value.get(), 0.5) << "restarted";
  EXPECT_EQ(c.func_state.value.get(), 4u);
  // The contact is open again before the second evaluation, so what that one writes comes from the
  // state and not from another press.
  c.start_line.readback.value.set(false);
  c.onEvaluate();
  EXPECT_EQ(state(), "IRRADIATION_REQUESTED");
  EXPECT_EQ(colour(), "orange");
  EXPECT_EQ(detail(), "Ready for Beam On state");
  EXPECT_EQ(prompt(), "Ready for Beam On state");
  // onEvaluate() alone writes no outputs. The lamp reaches the panel only through full cycles,
  // which update the outputs and advance the board.
  cycle(2);
  EXPECT_TRUE(panel->lampOn(sim::Hl340Panel::Button::pause));
  EXPECT_EQ(c.beam_status.getLabel(), "BEAM ACTIVE");
  // The control system turns the beam on.
  tcs(kTcsBeamOn);
  cycle(2);
  EXPECT_EQ(state(), "IRRADIATING");
  EXPECT_EQ(prompt(), "Treatment in Progress");
}

TEST_F(Hl340States, TheKeyLeavingTreatDuringBeamOnRaises308AndOpensBothRelaysForGood) {
  HL340& c = *product;
  authorise();
  tcs(kTcsIdle);
  panel->setKey(Key::treat);
  cycle(20);
  // The operator closes both relays.
  ASSERT_TRUE(c.relay_a.close());
  ASSERT_TRUE(c.relay_b.close());
  cycle(30);
  // Asks the panel's own relay models whether the contacts are closed, so that their opening later
  // is a real change and not the state they started in.
  ASSERT_TRUE(panel->pauseRelay().contactsClosed());
  ASSERT_TRUE(panel->overflowRelay().contactsClosed());
  tcs(kTcsBeamOn);
  cycle(2);
  ASSERT_EQ(state(), "IRRADIATING");

  // The control system still reports beam on here. The same key movement with an idle control
  // system raises no error, as the last case of the error order shows.
  panel->setKey(Key::prep);
  cycle(30);
  EXPECT_EQ(c.error_code, 308);
  EXPECT_EQ(state(), "ERROR");
  EXPECT_EQ(colour(), "red");
  EXPECT_EQ(detail(), "Keyswitch moved during BeamOn state");
  EXPECT_EQ(prompt(), "Keyswitch moved during BeamOn state");
  EXPECT_EQ(c.error_message.value.get(), "Keyswitch moved during BeamOn state");
  EXPECT_TRUE(errorLineHigh());
  EXPECT_TRUE(panel->errorOutputHigh());
  EXPECT_EQ(c.op_state.value.get(), 2u);
  // The functional state stays at the 4 it had while irradiating; it is the operational state, now
  // 2, that tells the control system of the error.
  EXPECT_EQ(c.func_state.value.get(), 4u) << "kept in \"ERROR\"";
  EXPECT_TRUE(c.beam_status.isTrue());
  EXPECT_EQ(c.beam_status.getLabel(), "BEAM ERROR");
  // The error withdraws the relays' user command, not just their output. That is why they stay
  // open below, even after START has brought the state back.
  for (const RelaySense* relay : {&c.relay_a, &c.relay_b}) EXPECT_TRUE(relay->permit.user_command.isFalse());
  EXPECT_FALSE(panel->pauseRelay().contactsClosed());
  EXPECT_FALSE(panel->overflowRelay().contactsClosed());
  // The senses read high for open contacts.
  EXPECT_TRUE(c.relay_a_sense_line.readback.isTrue());
  EXPECT_TRUE(c.relay_b_sense_line.readback.isTrue());

  // The key back at TREAT ends the condition, not the error: raised during
  // the beam, it holds until the operator's START. The relays stay open.
  panel->setKey(Key::treat);
  cycle(30);
  EXPECT_EQ(state(), "ERROR");
  EXPECT_TRUE(errorLineHigh());
  // START is held for three cycles so that the evaluation sees the closed contact, then let go.
  panel->press(sim::Hl340Panel::Button::start);
  cycle(3);
  panel->release(sim::Hl340Panel::Button::start);
  cycle(30);
  // The control system still reports beam on, so START leads straight back to "IRRADIATING". The
  // relays need a new close() by the operator.
  EXPECT_EQ(state(), "IRRADIATING");
  EXPECT_FALSE(errorLineHigh());
  EXPECT_FALSE(panel->pauseRelay().contactsClosed());
  EXPECT_FALSE(panel->overflowRelay().contactsClosed());
}

// The EMO pressed and released during the beam: "ERROR" until START, which
// counts only when pressed after the release; a reset of the count is
// refused while the beam is on.
TEST_F(Hl340States, AnErrorDuringTheBeamHoldsUntilTheOperatorsStart) {
  HL340& c = *product;
  // A threshold of a million is out of reach of the pulses counted here, so error 300 cannot hide
  // the 301 under test.
  authorise(1.0e6);
  tcs(kTcsIdle);
  panel->setKey(Key::treat);
  cycle(20);
  tcs(kTcsBeamOn);
  setBeam(true);
  cycle(20);
  ASSERT_EQ(state(), "IRRADIATING");
  // Without some dose already counted, a reset that wrongly went through could not be told from
  // one that was refused.
  ASSERT_GT(c.dose.delivered_dose.value.get(), 0.0);
  panel->setEmoPressed(true);
  cycle(3);
  ASSERT_EQ(state(), "ERROR");
  EXPECT_EQ(c.error_code, 301);
  // START while the button is still pressed counts for nothing.
  panel->press(sim::Hl340Panel::Button::start);
  cycle(3);
  panel->release(sim::Hl340Panel::Button::start);
  const double delivered = c.dose.delivered_dose.value.get();
  // Writing false is what asks for the reset. The dose is compared with "at least" because the
  // pulses go on and may add to it.
  c.count_reset.value.set(false);
  EXPECT_GE(c.dose.delivered_dose.value.get(), delivered) << "no reset with the beam on";
  panel->setEmoPressed(false);
  // Fifty cycles give the earlier START, pressed while the button was still in, time to show an
  // effect if it had been remembered.
  cycle(50);
  EXPECT_EQ(state(), "ERROR") << "the release alone leaves the error";
  panel->press(sim::Hl340Panel::Button::start);
  cycle(3);
  panel->release(sim::Hl340Panel::Button::start);
  cycle(3);
  EXPECT_EQ(state(), "IRRADIATING");
  EXPECT_GE(c.dose.delivered_dose.value.get(), delivered);

  // An error raised with the beam off goes with its condition, as before.
  tcs(kTcsIdle);
  setBeam(false);
  // With the control system idle and the pulses off, the key may leave TREAT without error 308,
  // and the console settles at "PREPARED".
  panel->setKey(Key::prep);
  cycle(5);
  ASSERT_EQ(state(), "PREPARED");
  panel->setEmoPressed(true);
  cycle(3);
  ASSERT_EQ(state(), "ERROR");
  panel->setEmoPressed(false);
  cycle(3);
  // No START was pressed this time: an error raised with the beam off clears as soon as its
  // condition ends.
  EXPECT_EQ(state(), "PREPARED");
}

// A press is read by the control loop's evaluation, never evaluated on the
// thread that made it: a write of "software_button" from another thread
// leaves the state machine to the loop.
TEST_F(Hl340States, APressIsTakenByTheControlLoopNotOnTheWritersThread) {
  HL340& c = *product;
  authorise();
  tcs(kTcsIdle);
  panel->setKey(Key::treat);
  cycle(20);
  ASSERT_EQ(state(), "READY");
  c.start_line.readback.value.set(true);
  std::thread writer([&c] { c.start_button.software_button.value.set(true); });
  // After the join, everything the write set off on the writer's thread has finished, so a state
  // still "READY" proves that nothing was evaluated there.
  writer.join();
  EXPECT_EQ(state(), "READY");
  c.onEvaluate();
  EXPECT_EQ(state(), "IRRADIATION_REQUESTED");
}

TEST_F(Hl340States, AThresholdOf0IsCorruptOnlyWhileTheBeamIsOn) {
  authorise(0.0);
  tcs(kTcsBeamOn);
  panel->setKey(Key::treat);
  cycle(10);
  EXPECT_EQ(product->error_code, 305);
  EXPECT_EQ(state(), "ERROR");
  EXPECT_EQ(product->error_message.value.get(), "Corrupt MU threshold");
  // Raised with the beam on, the error holds after the beam went off,
  // until the console's own reset (allowed with the beam off).
  tcs(kTcsIdle);
  cycle(3);
  EXPECT_EQ(state(), "ERROR");
  product->count_reset.value.set(false);
  cycle(3);
  // These are the states the table below gives an unauthorised console with an idle control
  // system. An authorised one would show "READY" at TREAT and "PREPARED" at PREP.
  EXPECT_EQ(state(), "GO_TO_PREP");
  EXPECT_EQ(prompt(), "Please turn key switch back to PREP");
  panel->setKey(Key::prep);
  cycle(3);
  EXPECT_EQ(state(), "STANDBY");
  EXPECT_EQ(prompt(), "Waiting for Authorization");
}

TEST_F(Hl340States, TheEmoRaises301OnExternalPowerOnly) {
  authorise();
  tcs(kTcsIdle);
  panel->setKey(Key::prep);
  cycle(5);
  ASSERT_EQ(state(), "PREPARED");
  // The button stays pressed to the end of the test, so the later change back to "PREPARED" comes
  // from the loss of external power alone.
  panel->setEmoPressed(true);
  cycle(3);
  EXPECT_EQ(product->error_code, 301);
  EXPECT_EQ(state(), "ERROR");
  EXPECT_EQ(product->error_message.value.get(), "EMO button pressed");
  // On the battery the 24 V sense is low: no 301, the state update runs.
  panel->setExternalPower(false);
  cycle(3);
  EXPECT_EQ(state(), "PREPARED");
  EXPECT_EQ(prompt(), "Turn key switch to TREAT");
}

TEST_F(Hl340States, TheClearButtonEmptiesThePromptOnly) {
  HL340& c = *product;
  panel->setKey(Key::prep);
  cycle(3);
  panel->setEmoPressed(true);
  cycle(3);
  ASSERT_EQ(state(), "ERROR");
  ASSERT_EQ(prompt(), "EMO button pressed");
  // The write takes effect at once: the code and the prompt are checked before any cycle runs. The
  // error message and the state stay as they were.
  c.clear_error_button.value.set(true);
  EXPECT_EQ(c.error_code, 0);
  EXPECT_EQ(prompt(), "");
  EXPECT_EQ(c.error_message.value.get(), "EMO button pressed");
  EXPECT_EQ(state(), "ERROR");
  // The next evaluations find the EMO still pressed and raise 301 again, so clearing does not
  // suppress a condition that still holds.
  cycle(3);
  EXPECT_EQ(state(), "ERROR") << "the condition still holds";
  EXPECT_EQ(c.error_code, 301);
}

// Two conditions at once: the first in the order wins.
struct ErrorOrderCase {
  // Also becomes the test's name, so it must be unique and made of letters, digits or underscores.
  const char* name;
  std::int32_t code;  // 0: none
  // Brings the conditions about on a running console. It is a plain function pointer, so the
  // lambdas cannot capture and get the fixture as their argument.
  void (*arrange)(Hl340States& test);
};

struct Hl340ErrorOrder : Hl340States, testing::WithParamInterface<ErrorOrderCase> {};

TEST_P(Hl340ErrorOrder, TheFirstConditionInTheOrderIsShown) {
  const ErrorOrderCase& k = GetParam();
  // High enough that only the case which lowers the threshold can violate it.
  authorise(1.0e9);
  tcs(kTcsIdle);
  panel->setKey(Key::treat);
  cycle(10);
  ASSERT_EQ(state(), "READY");
  k.arrange(*this);
  // 400 cycles are 0.4 s, longer than the link's 0.3 s. A heartbeat that stopped has therefore
  // really timed out, and the case that silences it does have two conditions present. Shorter
  // waits would let it pass for the wrong reason.
  cycle(400);
  EXPECT_EQ(product->error_code, k.code);
  if (k.code == 0) {
    EXPECT_NE(state(), "ERROR");
  } else {
    EXPECT_EQ(state(), "ERROR");
    // Compares with the product's own table, so this checks that code and message belong together,
    // not the wording.
    EXPECT_EQ(product->error_message.value.get(), HL340::errorTexts.at(k.code));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Hl340ErrorOrder,
    testing::Values(
        ErrorOrderCase{"ThresholdViolationBeforeABrokenEmo", 300,
                       [](Hl340States& t) {
                         // A threshold of 1 is passed after a few pulses. The control system is
                         // still idle in these cases, so error 300 depends on the count and not on
                         // the reported delivery state.
                         t.product->dose.max_threshold.value.set(1.0);
                         t.setBeam(true);
                         t.panel->setEmoBFollowsA(true);
                       }},
        ErrorOrderCase{"StoppedCoreBeforeAnUnpluggedCable", 303,
                       [](Hl340States& t) {
                         t.product->pruss.pru1.stop();
                         t.counterFirmware()->setCableConnected(false);
                       }},
        ErrorOrderCase{"UnpluggedCableBeforeASilentHeartbeat", 306,
                       [](Hl340States& t) {
                         t.counterFirmware()->setCableConnected(false);
                         // From here on cycle() no longer writes the heartbeat.
                         t.heartbeat_alive = false;
                       }},
        ErrorOrderCase{"CounterFailureAlone", 304,
                       [](Hl340States& t) {
                         // One count stands still while the pulses move the other. The beam is
                         // needed: without pulses neither would move and there would be no
                         // difference to find.
                         t.counterFirmware()->setSecondCountFrozen(true);
                         t.setBeam(true);
                       }},
        ErrorOrderCase{"NeitherThresholdNorKeyWithoutBeamOn", 0,
                       [](Hl340States& t) {
                         // With beam on, a threshold of 0 raises 305 and a key away from TREAT
                         // raises 308. The control system is idle here, so neither counts.
                         t.product->dose.max_threshold.value.set(0.0);
                         t.panel->setKey(Key::prep);
                       }}),
    [](const testing::TestParamInfo<ErrorOrderCase>& info) { return std::string(info.param.name); });

TEST_F(Hl340States, TheKeySwitchDecoding) {
  struct Case {
    // Levels of the three key lines. OFF wins over the others, then PREP, then TREAT: 1, 1, 1
    // reads "off" and 0, 1, 1 reads "prep". With none high the result is "fault". A line never set
    // counts as not high, so 0, -1, 1 is still "treat".
    int off, prep, treat;  // -1 never set
    const char* text;
    const char* colour;
    unsigned int number;
    // Counted from 1, while the expander's channels count from 0: lamp 5 is channels[4].
    int lamp;  // "5", "6", "7"; 0 none
  };
  const Case cases[] = {
      {1, 1, 1, "off", "gray", 0, 7},     {1, 0, 0, "off", "gray", 0, 7},   {0, 1, 1, "prep", "blue", 1, 6},
      {-1, 1, 0, "prep", "blue", 1, 6},   {0, 0, 1, "treat", "green", 2, 5}, {0, -1, 1, "treat", "green", 2, 5},
      {0, 0, 0, "fault", "red", 3, 0},    {-1, -1, -1, "fault", "red", 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "OFF " << k.off << " PREP " << k.prep << " TREAT " << k.treat);
    // A console of its own, whose lines were never read.
    VTree tree = VTree().set("name", "keys");
    tree.setParent(&root);
    auto console = std::make_unique<HL340>(tree);
    // Same order as the levels below, since the loop pairs them by index.
    GPIOModule::Channel* lines[] = {&console->key_off_line, &console->key_prep_line, &console->key_treat_line};
    const int levels[] = {k.off, k.prep, k.treat};
    for (std::size_t i = 0; i < 3; ++i)
      if (levels[i] >= 0) lines[i]->readback.value.set(levels[i] == 1);
    // Lamps lit before: every run writes all three.
    for (std::size_t pin = 4; pin <= 6; ++pin) console->port_expander.channels[pin].value.set(true);
    console->updateKeySwitch();
    EXPECT_EQ(console->key_position_state.value.get(), k.text);
    EXPECT_EQ(console->key_position_state.color.get(), k.colour);
    EXPECT_EQ(console->key_position_int.value.get(), k.number);
    // Checks all three lamps, so a lamp left lit from before fails; with lamp 0 all of them must
    // be dark.
    for (int lamp = 5; lamp <= 7; ++lamp)
      EXPECT_EQ(console->port_expander.channels[lamp - 1].isTrue(), lamp == k.lamp) << "lamp " << lamp;
    // Gone before the next case builds another console of the same name under the same root.
    console.reset();
  }

  // An unwired key switch on a running console: FAULT, and the state stays.
  VTree tree = VTree().set("name", "unwired");
  tree.setParent(&root);
  auto console = std::make_unique<HL340>(tree);
  console->state.value.set("READY");
  console->state.color.set("green");
  console->updateKeySwitch();
  // The fault position, 3, matches no row of the state table, so the planted "READY" and its
  // colour are left as they are.
  console->updateState();
  EXPECT_EQ(console->key_position_int.value.get(), 3u);
  EXPECT_EQ(console->state.value.get(), "READY");
  EXPECT_EQ(console->state.color.get(), "green");
  console.reset();

  // "key_position_int" is written only when it differs.
  int changes = 0;
  product->key_position_int.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  panel->setKey(Key::prep);
  cycle(3);
  ASSERT_EQ(product->key_position_int.value.get(), 1u);
  const int seen = changes;
  EXPECT_GE(seen, 1);
  const std::uint64_t stamp = product->key_position_int.value.timestamp();
  // Moves the clock so that a rewrite of the same value would carry a later stamp and be noticed.
  step(1.0);
  product->updateKeySwitch();
  cycle(3);
  EXPECT_EQ(changes, seen);
  EXPECT_EQ(product->key_position_int.value.timestamp(), stamp);
}

// Each row brings the inputs about on the shared product, plants a previous state and runs the
// state update once.
TEST_F(Hl340States, TheStateTable) {
  struct Row {
    const char* name;
    bool authorised;
    Key key;
    // The rows share one product, so with -1 the delivery state of the row before stays in force.
    int tcs;               // delivery state written, -1 none
    const char* before;    // the state before
    bool start, pause;     // the contacts, closed by the press that evaluates
    const char* state;
    const char* colour;    // nullptr: value only
    const char* detail;
    const char* prompt;
  };
  // The rows also show what takes precedence. "COMPLETE" is reached without authorisation and with
  // the key at OFF, so the control system's report comes before both. Beam on leads to
  // "IRRADIATING" from a request, but a requested pause holds until START.
  const Row rows[] = {
      {"complete", true, Key::treat, kTcsComplete, "IRRADIATING", false, false, "COMPLETE", "blue",
       "Treatment complete", "Treatment is complete"},
      {"complete unauthorised at OFF", false, Key::off, kTcsComplete, "OFF", false, false, "COMPLETE", "blue",
       "Treatment complete", "Treatment is complete"},
      {"prepared", true, Key::prep, kTcsIdle, "STANDBY", false, false, "PREPARED", "dim",
       "After log-in stage, turn key switch to TREAT", "Turn key switch to TREAT"},
      {"pause held", true, Key::treat, kTcsBeamOn, "PAUSE_REQUESTED", false, false, "PAUSE_REQUESTED", "dim",
       "Pause an on going Treatment", "Press START when ready"},
      {"resume", true, Key::treat, kTcsBeamOn, "PAUSE_REQUESTED", true, false, "IRRADIATION_REQUESTED", nullptr,
       nullptr, nullptr},
      {"waiting for beam on", true, Key::treat, kTcsIdle, "IRRADIATION_REQUESTED", false, false,
       "IRRADIATION_REQUESTED", "orange", "Ready for Beam On state", "Ready for Beam On state"},
      {"pause", true, Key::treat, kTcsBeamOn, "IRRADIATING", false, true, "PAUSE_REQUESTED", nullptr, nullptr,
       nullptr},
      {"irradiating", true, Key::treat, kTcsBeamOn, "IRRADIATION_REQUESTED", false, false, "IRRADIATING", "orange",
       "Get to the irradiating state if beam is detected", "Treatment in Progress"},
      {"ready", true, Key::treat, kTcsIdle, "PREPARED", false, false, "READY", "green",
       "User turns key, device ready to press START button", "Press START when ready"},
      {"start", true, Key::treat, kTcsIdle, "READY", true, false, "IRRADIATION_REQUESTED", nullptr, nullptr,
       nullptr},
      {"off authorised", true, Key::off, kTcsIdle, "READY", false, false, "OFF", "gray",
       "The system boots up in the Off state, waiting for action from the therapist and the client system",
       "System in OFF state"},
      {"off", false, Key::off, -1, "STANDBY", false, false, "OFF", "gray",
       "The system boots up in the Off state, waiting for action from the therapist and the client system",
       "System in OFF state"},
      {"standby", false, Key::prep, kTcsIdle, "OFF", false, false, "STANDBY", "dim", "Waiting for authorization",
       "Waiting for Authorization"},
      {"go to prep", false, Key::treat, kTcsIdle, "READY", false, false, "GO_TO_PREP", "dim",
       "After treatment complete, go back to PREP state and retain information",
       "Please turn key switch back to PREP"},
      {"broken key", true, Key::broken, kTcsIdle, "READY", false, false, "READY", nullptr, nullptr, nullptr},
  };
  HL340& c = *product;
  HL340TCS& tcs_link = c.treatment_controller;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the code tells an authorised row from an unauthorised one; threshold, session and
    // permit are written the same for all.
    tcs_link.authorization_code.value.set(row.authorised ? 1 : 0);
    c.dose.max_threshold.value.set(100.0);
    tcs_link.session_id_int.value.set(7);
    tcs_link.tcs_ready_permit_granted.value.set(true);
    if (row.tcs >= 0) tcs(row.tcs);
    panel->setKey(row.key);
    // Lets the key lines reach the console. These cycles may change the state themselves, so the
    // previous state is planted only afterwards.
    cycle(3);
    // The state before, with marks that a value-only row leaves.
    c.state.value.set(row.before);
    c.state.color.set("mark");
    c.state.detail.set("mark");
    c.state_message.value.set("mark");
    if (row.start || row.pause) (row.start ? c.start_line : c.pause_line).readback.value.set(true);
    // A single direct call, not a cycle, so that exactly one transition is seen from the planted
    // state.
    c.updateState();
    EXPECT_EQ(state(), row.state);
    // A row without a colour expects the mark to survive, which proves that the update wrote the
    // value and nothing else.
    EXPECT_EQ(colour(), row.colour ? row.colour : "mark");
    EXPECT_EQ(detail(), row.detail ? row.detail : "mark");
    EXPECT_EQ(prompt(), row.prompt ? row.prompt : "mark");
  }

  // An unchanged state notifies nobody and keeps its stamp.
  panel->setKey(Key::off);
  cycle(3);
  ASSERT_EQ(state(), "OFF");
  int notified = 0;
  c.state.get(EVENT_VALUE_CHANGED).connect([&notified] { ++notified; });
  const std::uint64_t stamp = c.state.value.timestamp();
  // With the clock moved on, an equal stamp below shows that the unchanged state was not written
  // again.
  step(1.0);
  c.updateState();
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(c.state.value.timestamp(), stamp);
}

TEST_F(Hl340States, TheFunctionalStateFollowsTheState) {
  HL340& c = *product;
  HL340TCS& link = c.treatment_controller;
  struct Case {
    const char* state;
    unsigned int func, op;
  };
  // Each from a functional state of 9, so that kept values show.
  const Case cases[] = {
      {"OFF", 0, 0},         {"READY", 3, 0},   {"PAUSE_REQUESTED", 3, 0}, {"IRRADIATING", 4, 0},
      {"IRRADIATION_REQUESTED", 4, 0}, {"PREPARED", 9, 0}, {"COMPLETE", 9, 0}, {"ERROR", 9, 2},
      {"STANDBY", 2, 0},     {"GO_TO_PREP", 2, 0},
  };
  // The table expects 2 for "STANDBY" and "GO_TO_PREP" in this condition: a code never written is
  // treated differently from a code of 0, which gives 1 further down.
  ASSERT_TRUE(link.authorization_code.value.isUnset()) << "never written";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    // Makes the write of the tested state a real change, since an unchanged state notifies nobody.
    // The 9 and 5 are planted after it, so that whatever "none" causes cannot overwrite them.
    c.state.value.set("none");
    c.func_state.value.set(9u);
    c.op_state.value.set(5u);
    // The write itself updates both numbers through the change of the state; no cycle is run in
    // this test.
    c.state.value.set(k.state);
    EXPECT_EQ(c.func_state.value.get(), k.func);
    EXPECT_EQ(c.op_state.value.get(), k.op);
  }
  // A code written as 0: unauthorised.
  link.authorization_code.value.set(0);
  for (const char* waiting : {"STANDBY", "GO_TO_PREP"}) {
    c.state.value.set("none");
    c.state.value.set(waiting);
    EXPECT_EQ(c.func_state.value.get(), 1u) << waiting;
  }
  link.authorization_code.value.set(1);
  c.state.value.set("none");
  c.state.value.set("STANDBY");
  EXPECT_EQ(c.func_state.value.get(), 2u);
}

TEST_F(Hl340States, ACodeWithoutTextIsLoggedAndChangesNothing) {
  HL340& c = *product;
  panel->setKey(Key::off);
  cycle(3);
  ASSERT_EQ(state(), "OFF");
  const std::string detail_before = detail();
  std::mutex mutex;
  std::vector<std::string> records;
  // Other threads of the board may log meanwhile: only the code's lines.
  logging::set_record_target([&](const std::string& record) {
    // Other threads may call the target at the same time, and the vector is not protected by
    // itself.
    std::lock_guard<std::mutex> lock(mutex);
    if (record.find("999") != std::string::npos) records.push_back(record);
  });
  const bool shown = c.setError(999);
  // The target refers to locals of this test, so it is taken away before they go out of scope and
  // before the records are read without the lock.
  logging::set_record_target({});
  EXPECT_FALSE(shown);
  ASSERT_EQ(records.size(), 1u);
  const std::string message = "Error: Error [999]  invalid!";
  const std::string& record = records.front();
  ASSERT_GE(record.size(), message.size());
  // Only the end of the record is compared, because the logger puts its own prefix before the
  // message.
  EXPECT_EQ(record.substr(record.size() - message.size()), message) << record;
  // Ties the test to the place in hl340.cpp that logs the message: if that place moves, the number
  // here has to move with it.
  EXPECT_NE(record.find(" hl340.cpp:303 "), std::string::npos) << record;
  EXPECT_EQ(c.error_code, 0);
  EXPECT_TRUE(c.error_message.value.isUnset() || c.error_message.value.get().empty());
  EXPECT_EQ(state(), "OFF");
  EXPECT_EQ(colour(), "gray");
  EXPECT_EQ(detail(), detail_before);
  EXPECT_EQ(prompt(), "System in OFF state");

  // A known code is shown.
  EXPECT_TRUE(c.setError(311));
  EXPECT_EQ(c.error_code, 311);
  EXPECT_EQ(state(), "ERROR");
  EXPECT_EQ(detail(), "Disconnected from power");
  EXPECT_EQ(c.error_message.value.get(), "Disconnected from power");
  // Adding or removing an error text means changing this number too.
  EXPECT_EQ(HL340::errorTexts.size(), 17u);
}

TEST_F(Hl340States, TheBeamStatusAndThePauseLampFollowTheState) {
  HL340& c = *product;
  struct Case {
    const char* state;
    bool value;
    const char* label;
    const char* colour;  // nullptr: unchanged
    bool pause_lamp;
  };
  const Case cases[] = {
      {"ERROR", true, "BEAM ERROR", "red", false},
      {"IRRADIATION_REQUESTED", true, "BEAM ACTIVE", "yellow", true},
      {"IRRADIATING", true, "BEAM ACTIVE", "yellow", true},
      {"PREPARED", true, "BEAM ARMED", "green", false},
      {"READY", true, "BEAM ARMED", "green", false},
      {"PAUSE_REQUESTED", true, "BEAM PAUSED", "green", false},
      {"OFF", false, "BEAM OFF", nullptr, false},
      {"STANDBY", false, "BEAM OFF", nullptr, false},
      {"COMPLETE", false, "BEAM OFF", nullptr, false},
      {"GO_TO_PREP", false, "BEAM OFF", nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    // The state is planted and the two update methods are called directly. A full cycle would
    // evaluate the inputs and could replace it.
    c.state.value.set(k.state);
    // Shows whether the colour was written: the "BEAM OFF" rows must leave the mark.
    c.beam_status.color.set("mark");
    c.updateButtonLamps();
    c.updateBeamStatus();
    EXPECT_EQ(c.beam_status.isTrue(), k.value);
    EXPECT_EQ(c.beam_status.getLabel(), k.label);
    EXPECT_EQ(c.beam_status.color.get(), k.colour ? k.colour : "mark");
    EXPECT_EQ(c.pause_lamp_line.command.isTrue(), k.pause_lamp);
    // The two states in which the console waits for START to be pressed.
    const bool blinking = std::string(k.state) == "READY" || std::string(k.state) == "PAUSE_REQUESTED";
    EXPECT_EQ(c.start_button.is_blinking.isTrue(), blinking);
    // While the button blinks, the lamp's level depends on the moment, so it is checked only where
    // it must be dark.
    if (!blinking) {
      EXPECT_TRUE(c.start_lamp_line.command.isFalse());
    }
  }
}

}  // namespace
