/*
 * Drives the US2066 text display and its identification variant against a simulated chip at I2C
 * address 0x3C, comparing the raw bytes sent with the rows and flags the chip decoded from them.
 * In the first fixture a screen is built as a child of the simulated bus, and opening that bus
 * triggers the set-up sequence followed by the rows. Settings that shape the sequence must
 * therefore be in the tree before the bus opens. The second fixture puts the screen under a root
 * whose network and administration nodes supply the text. There the updates are posted work, so a
 * test has to drain the root's context before it looks at the chip.
 */
#include "devices/US2066.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "devices/SimulatedI2C.h"
#include "sim/US2066Chip.h"
#include "support/BareRoot.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// Records the requested pauses instead of waiting, so the start-up runs at once and its delay can
// still be checked. The override keyword makes the build fail if the signature of pause changes in
// the base, where a silent mismatch would bring the real wait back.
template <class Base>
class Quick : public Base {
 public:
  using Base::Base;
  std::vector<std::uint32_t> pauses;

 protected:
  void pause(std::uint32_t ms) override { pauses.push_back(ms); }
};

// The sequence of a four-line display mounted upright.
const std::vector<Bytes> kUs2066Sequence = {
    {0x80, 0x2A}, {0x80, 0x71}, {0x40, 0x00}, {0x80, 0x28}, {0x80, 0x08}, {0x80, 0x2A}, {0x80, 0x79}, {0x80, 0xD5},
    {0x80, 0x70}, {0x80, 0x78}, {0x80, 0x09}, {0x80, 0x06}, {0x80, 0x72}, {0x40, 0x00}, {0x80, 0x2A}, {0x80, 0x79},
    {0x80, 0xDA}, {0x80, 0x11}, {0x80, 0xDC}, {0x80, 0x00}, {0x80, 0x81}, {0x80, 0x7F}, {0x80, 0xD9}, {0x80, 0xF1},
    {0x80, 0xDB}, {0x80, 0x40}, {0x80, 0x78}, {0x80, 0x28}, {0x80, 0x01}, {0x80, 0x80}, {0x80, 0x0C}};

struct Oled : test::SimulatedI2C {
  std::shared_ptr<sim::US2066Chip> chip = std::make_shared<sim::US2066Chip>();
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(0x3C, chip);
  }
  // The address setting is decimal text: "60" is 0x3C, where SetUp attaches the chip. Both have to
  // change together or the screen talks to an empty address.
  VTree at(const char* name) { return test::named(&bus, name).set("address/value", "60"); }
  // Keeps the payloads of send transfers in bus order and drops other kinds, so reads on the bus
  // do not disturb an exact comparison of sequences.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(0x3C))
      if (t.kind == Kind::send) out.push_back(t.data);
    return out;
  }
};

TEST_F(Oled, FactoryKeysAndDefaults) {
  // All four keys must give something that casts to US2066; the last two must also give an
  // IDScreen.
  for (const char* key : {"us2066", "US2066", "id_screen", "IDScreen"}) {
    std::unique_ptr<Vertex> made(NodeFactory::create(key, test::named(&bus, "made")));
    auto* screen = dynamic_cast<US2066*>(made.get());
    ASSERT_NE(screen, nullptr) << key;
    screen->init0();
    // Comparing two booleans tests both directions: the id keys must yield an IDScreen and the
    // plain keys must not.
    EXPECT_EQ(dynamic_cast<IDScreen*>(made.get()) != nullptr, std::string(key) == "id_screen" || std::string(key) == "IDScreen");
    EXPECT_EQ(screen->getLabel(), "OLED");
    for (const StringIO& row : screen->rows) EXPECT_EQ(row.value.get(), "");
    // Row names count from 1 while the array counts from 0, so rows[3] is row_4.
    EXPECT_EQ(screen->rows[3].getNameString(), "row_4");
    EXPECT_EQ(screen->lines.value.get(), 4);
    EXPECT_FALSE(screen->upsidedown.value.get());
    EXPECT_FALSE(screen->initalized.value.get());
    EXPECT_EQ(screen->test.requirement.value.get(), "QVA-110");
  }
}

TEST_F(Oled, RowsWaitForTheBusThenFollowTheSequence) {
  Quick<US2066> screen(at("oled"));
  start();
  // Set while the bus is still closed: nothing may be sent yet, but the text has to be kept and
  // appear in the first writing of the rows.
  screen.rows[1].value.set("before ready");
  EXPECT_TRUE(transfersTo(0x3C).empty());
  open();
  EXPECT_EQ(screen.pauses, std::vector<std::uint32_t>{1000});
  EXPECT_TRUE(screen.initalized.value.get());
  ASSERT_EQ(kUs2066Sequence.size(), 31u);
  std::vector<Bytes> expected = kUs2066Sequence;
  // A row costs two sends: 0x80 with the row's address, then 0x40 followed by the text. An empty
  // row still sends the lone 0x40. Four rows after the 31 set-up sends make 39 in total.
  for (auto [address, text] : std::vector<std::pair<std::uint8_t, std::string>>{
           {0x80, ""}, {0xA0, "before ready"}, {0xC0, ""}, {0xE0, ""}}) {
    expected.push_back({0x80, address});
    Bytes data{0x40};
    data.insert(data.end(), text.begin(), text.end());
    expected.push_back(data);
  }
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(chip->rows(), (std::vector<std::string>{"", "before ready", "", ""}));
  EXPECT_TRUE(chip->displayOn());
  EXPECT_TRUE(chip->fourLines());

  // From now on a change rewrites its row alone.
  simulated().clearTransfers();
  screen.rows[3].value.set("four");
  EXPECT_EQ(sent(), (std::vector<Bytes>{{0x80, 0xE0}, {0x40, 'f', 'o', 'u', 'r'}}));
  EXPECT_EQ(chip->rows()[3], "four");
}

TEST_F(Oled, UpsideDownTwoLinesAndTheInitButton) {
  // Both settings go into the tree before the screen is built, so they already hold when opening
  // the bus starts the sequence.
  Quick<US2066> screen(at("oled").set("upsidedown/value", "true").set("lines/value", "2"));
  open();
  const std::vector<Bytes> all = sent();
  // One send more than the upright sequence. The asserted size also covers the iterator range and
  // the indexes used below.
  ASSERT_GE(all.size(), 32u);
  const std::vector<Bytes> sequence(all.begin(), all.begin() + 32);
  // The extra command 0x05 stands at index 13 and moves what follows by one: 0x11 at index 17 of
  // the four-line upright sequence corresponds to 0x00 at index 18 here. Index 10 lies before the
  // insertion and changes in place from 0x09 to 0x08.
  EXPECT_EQ(sequence[13], (Bytes{0x80, 0x05}));
  EXPECT_EQ(sequence[14], (Bytes{0x40, 0x00}));
  EXPECT_EQ(sequence[10], (Bytes{0x80, 0x08}));
  EXPECT_EQ(sequence[18], (Bytes{0x80, 0x00}));
  EXPECT_TRUE(chip->upsideDown());
  EXPECT_FALSE(chip->fourLines());

  // Rows 3 and 4 of the two-line layout fall on the first two.
  simulated().clearTransfers();
  // writeRow counts from 0, so 2 and 3 are the third and fourth rows. In the four-line layout they
  // would go to 0xC0 and 0xE0; here they go to 0x80 and 0xC0.
  screen.writeRow(2);
  screen.writeRow(3);
  const std::vector<Bytes> rows = sent();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Bytes{0x80, 0x80}));
  EXPECT_EQ(rows[2], (Bytes{0x80, 0xC0}));

  // The button repeats the sequence and writes no row.
  simulated().clearTransfers();
  screen.init_screen.value.set(true);
  // Exact equality with the saved 32 sends, so a row written after the sequence would fail the
  // test.
  EXPECT_EQ(sent(), sequence);
  screen.upsidedown.value.set(false);
  // Cleared after the orientation changes, so that the count below holds what the button sends and
  // nothing from the change itself.
  simulated().clearTransfers();
  // The button still holds true from the first press; taking it back to false makes the next set a
  // real change. The upright sequence lacks the extra command, hence 31 sends.
  screen.init_screen.value.set(false);
  screen.init_screen.value.set(true);
  EXPECT_EQ(sent().size(), 31u);
}

TEST_F(Oled, SelfTest) {
  Quick<US2066> screen(at("oled"));
  open();
  // run also returns true for the failing case below, so the verdict has to be read from state.
  EXPECT_TRUE(run(screen.test));
  EXPECT_EQ(screen.test.state.value.get(), "pass");

  chip->setNoAnswer(true);
  screen.test.reset_button.value.set(true);
  EXPECT_TRUE(run(screen.test));
  EXPECT_EQ(screen.test.state.value.get(), "fail");
  EXPECT_EQ(screen.test.message.value.get(), "I2C write failure");
  // The statement, file and line are literals here; a change to the step that the driver reports
  // must be matched in this test.
  EXPECT_EQ(screen.test.code_statement.value.get(), "send({0x08})");
  EXPECT_EQ(screen.test.code_file.value.get(), "us2066");  // the test keeps the file's name
  EXPECT_EQ(screen.test.code_line.value.get(), 59u);
  EXPECT_FALSE(screen.connected.value.get());
}

TEST_F(Oled, IdentificationOutsideTheRootKeepsItsRows) {
  Quick<IDScreen> screen(at("id"));
  open();
  screen.rows[0].value.set("kept");
  screen.rows[3].value.set("gone");
  // The set-up sequence has already cleared the chip, so the refresh is measured as a difference
  // from this count.
  const unsigned clears = chip->clears();
  EXPECT_EQ(chip->rows(), (std::vector<std::string>{"kept", "", "", "gone"}));
  screen.refreshScreen();
  // Waits for the chip instead of expecting the refresh to be complete on return. The refresh
  // empties the fourth row and keeps the first, with a single clear.
  EXPECT_TRUE(test::wait_until([&] { return chip->rows()[3].empty(); }));
  EXPECT_EQ(chip->clears(), clears + 1);
  EXPECT_EQ(screen.rows[3].value.get(), "");
  EXPECT_EQ(chip->rows(), (std::vector<std::string>{"kept", "", "", ""}));
}

// An identification screen under the real root: the network manager and the
// administration node give its rows.
struct IdentityScreen : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::shared_ptr<sim::US2066Chip> chip = std::make_shared<sim::US2066Chip>();

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    // The bus built in the test opens the same device path, which is how it reaches this chip.
    board->i2cBus("/dev/i2c1")->attach(0x3C, chip);
    root->net.hostname.value.set("unit-7");
    root->net.primary_address_message.value.set("10.0.0.7");
    root->admin.version.value.set("3.1");
  }
  void TearDown() override {
    // The root goes before the clock support is torn down, and before the board and device
    // members, which live until the fixture itself is destroyed.
    root.reset();
    ClockedTest::TearDown();
  }
  // Runs the work posted to the root's general context, on this thread.
  void drain() {
    // A context that ran out of work is stopped, and poll would then return without running
    // anything; restart lifts that. poll runs what is ready and does not wait for more.
    root->async.ioContext().restart();
    root->async.ioContext().poll();
  }
};

TEST_F(IdentityScreen, ShowsNameAddressAndVersion) {
  struct Case {
    const char* lines;
    std::vector<std::string> shown;
    std::vector<std::string> rows;
  };
  // shown is what the chip displays and rows what the screen holds. With two lines the chip
  // reports two entries, while the screen keeps four values with the last two empty, and the
  // prefixes "Name" and "IP" are left out.
  for (const Case& c : std::vector<Case>{
           {"4", {"Name unit-7", "IP   10.0.0.7", "Vers 3.1", ""}, {"Name unit-7", "IP   10.0.0.7", "Vers 3.1", ""}},
           {"2", {"unit-7", "10.0.0.7"}, {"unit-7", "10.0.0.7", "", ""}}}) {
    I2CBus bus(test::named(root.get(), "i2c1").set("device_file/value", "/dev/i2c1"));
    Quick<IDScreen> screen(test::named(&bus, "id").set("address/value", "60").set("lines/value", c.lines));
    bus.init0();
    screen.init0();
    // Four service steps have to be enough for the bus to open and the screen to initialise; the
    // assertion below checks that before init3 runs.
    for (int step = 0; step < 4; ++step) bus.service();
    ASSERT_TRUE(screen.initalized.value.get()) << c.lines;
    screen.init3();
    drain();
    EXPECT_EQ(chip->rows(), c.shown) << c.lines;
    std::vector<std::string> rows;
    for (const StringIO& row : screen.rows) rows.push_back(row.value.get());
    EXPECT_EQ(rows, c.rows) << c.lines;

    root->admin.version.value.set(std::string("3.2-") + c.lines);
    drain();
    // The two-line layout has no version row, so there is nothing to compare in that case.
    if (std::string(c.lines) == "4") {
      EXPECT_EQ(chip->rows()[2], "Vers 3.2-4");
    }
    root->net.hostname.value.set("unit-8");
    // Emitted on the net node after the new name is stored, so the refresh that follows reads
    // "unit-8".
    root->net.get(EVENT_VALUE_CHANGED).emit();
    drain();
    EXPECT_EQ(screen.rows[0].value.get(), std::string(c.lines) == "4" ? "Name unit-8" : "unit-8");
    // The next case expects "unit-7" again. The version stays changed, which works because the
    // case that shows "Vers 3.1" comes first; keep that order.
    root->net.hostname.value.set("unit-7");
  }
}

}  // namespace
