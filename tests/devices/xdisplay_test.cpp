// The front-panel LCD seen through the simulated panel on GPIO bank 1: what
// the wire protocol delivers (commands, parameters, frame-memory pixels).

#include "devices/XDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/Root.h"
#include "devices/AM335X.h"
#include "devices/XDisplayWidget.h"
#include "sim/LcdPanel.h"
#include "std/filesystem.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/WaitUntil.h"

namespace {

using Command = sim::LcdPanel::Command;

// Reads the font from the source tree, so glyphs are checked against the files that ship.
std::string shipped_font(const char* name) {
  return filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/config/" + name);
}

struct XDisplayTest : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<AM335X> am335x;
  std::unique_ptr<XDisplay> display;

  void SetUp() override {
    ClockedTest::SetUp();
    device.write("/root/config/Font_11x18.txt", shipped_font("Font_11x18.txt"));
    device.write("/root/config/Font_16x26.txt", shipped_font("Font_16x26.txt"));
    // The fonts are static and shared by all tests, and loading appends rows to those present.
    // Without unloading, a test would draw with glyphs left by an earlier one.
    XDisplay::unloadFonts();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    am335x = std::make_unique<AM335X>(test::named(root.get(), "board"));
  }
  void TearDown() override {
    // The board is stopped first, so no queued job runs on a display being destroyed. The display
    // then goes before the board, to which it was given a reference. Tests using quiet() have
    // nothing to stop.
    if (am335x && started) am335x->stop();
    display.reset();
    am335x.reset();
    root.reset();
    XDisplay::unloadFonts();
    ClockedTest::TearDown();
  }
  // A display whose bank is mapped, drawn on from the test's thread.
  XDisplay& quiet(VTree tree = VTree()) {
    display = std::make_unique<XDisplay>(tree.setParent(am335x.get()).set("name", "display"), *am335x);
    am335x->init0();  // the board's defaults and the configuration reach the children
    // The bank's registers can be written only once it is mapped. A zero bit in the output-enable
    // register makes a line an output, hence the complemented mask below.
    am335x->gpio_1.mapMemory();
    // The start-up job's line set-up: outputs on, out of reset, chip deselected.
    am335x->gpio_1.write32(GPIOModule::GPIO_OE, ~(XDisplay::kData | XDisplay::kReset | XDisplay::kClock |
                                                   XDisplay::kChipSelect | XDisplay::kDataCommand));
    // Offset 0x194 sets the lines whose bits are one and leaves the others alone. Chip select is
    // active low, so high means deselected.
    am335x->gpio_1.write32(0x194, XDisplay::kReset | XDisplay::kChipSelect);
    XDisplay::loadFonts();
    panel().clearCommands();
    return *display;
  }
  // The whole start: the bank's ready event queues the start-up job.
  XDisplay& started_display() {
    // The display has to exist before init, so that it is there when the bank reports ready.
    display = std::make_unique<XDisplay>(test::named(am335x.get(), "display"), *am335x);
    am335x->init();
    started = true;
    // The panel is switched on before the frame and the text are drawn, so this alone is too early
    // to inspect pixels; settle waits for the rest.
    EXPECT_TRUE(test::wait_until([&] { return panel().displayOn(); }, std::chrono::seconds(60)));
    settle();
    return *display;
  }
  // Every job queued so far, and the jobs those queued, have run.
  void settle() {
    // The marker runs after the jobs queued ahead of it. Those may queue further jobs behind the
    // marker, which the next round covers, so four rounds follow a chain of that depth.
    for (int round = 0; round < 4; ++round) {
      std::atomic<bool> done{false};
      display->queue([&done] { done = true; });
      ASSERT_TRUE(test::wait_until([&] { return done.load(); }, std::chrono::seconds(60)));
    }
  }
  sim::LcdPanel& panel() { return *board->lcdPanel(); }
  // Counts writes to the bank's clear (0x190) and set (0x194) registers, a measure of how many
  // line changes a transfer costs.
  std::size_t registerWrites() {
    std::size_t n = 0;
    for (const auto& write : board->memory().writeLog())
      if (write.physical == 0x4804C190 || write.physical == 0x4804C194) ++n;
    return n;
  }
  // The characters of the 11 × 18 font read back from the panel at (x, y)
  // of the display (y shifted by 80 rows), drawn in `fg`: '?' for a cell that
  // matches no glyph.
  std::string readText(unsigned x, unsigned y, std::size_t count, std::uint16_t fg) {
    const XDisplay::Font& font = XDisplay::Font11x18;
    std::string text;
    for (std::size_t i = 0; i < count; ++i, x += font.width) {
      std::vector<std::uint16_t> cell(font.height, 0);
      for (unsigned r = 0; r < font.height; ++r)
        for (unsigned k = 0; k < font.width; ++k)
          if (panel().pixel(x + k, y + 80 + r) == fg) cell[r] |= static_cast<std::uint16_t>(1u << (15 - k));
      char found = '?';
      // Glyphs start at the space, code 32, with font.height rows each and the leftmost pixel in
      // bit 15; 'A' starts at row (65 − 32) × 18 = 594. The first match wins, so a cell without
      // any pixel in fg reads as a space.
      for (char c = 32; c < 127 && found == '?'; ++c)
        if (std::equal(cell.begin(), cell.end(), font.rows.begin() + (c - 32) * font.height)) found = c;
      text.push_back(found);
    }
    return text;
  }
  bool started = false;
};

TEST_F(XDisplayTest, ChildrenAndDefaults) {
  XDisplay& d = quiet();
  d.init0();
  EXPECT_EQ(d.getLabel(), "XDisplay");
  EXPECT_TRUE(d.hidden.get());
  EXPECT_EQ(d.lcd_width.value.get(), 240);
  EXPECT_EQ(d.lcd_height.value.get(), 240);
  EXPECT_EQ(d.x_shift.value.get(), 0);
  EXPECT_EQ(d.y_shift.value.get(), 80);
  EXPECT_EQ(d.lcd_width.detail.get(), "set size lcd width ");
  EXPECT_EQ(d.rotation.value.get(), "0");
  EXPECT_EQ(d.rotation.units.get(), "degree");
}

TEST_F(XDisplayTest, PadsAreMuxedAsGpioInChannelOrder) {
  // The pads are muxed while the display is built and initialised, so the log is emptied before
  // quiet().
  board->memory().clearWriteLog();
  quiet();
  std::vector<sim::PhysicalMemory::Write> pads;
  for (const auto& write : board->memory().writeLog())
    if (write.physical >= 0x44E10800 && write.physical < 0x44E10A00) pads.push_back(write);
  const std::vector<sim::PhysicalMemory::Write> expected = {
      {0x44E10814, 4, 0x2F}, {0x44E10810, 4, 0x2F}, {0x44E10804, 4, 0x2F}, {0x44E10800, 4, 0x2F}, {0x44E1087C, 4, 0x2F}};
  EXPECT_EQ(pads, expected);
}

TEST_F(XDisplayTest, RotationParameters) {
  XDisplay& d = quiet();
  // 45 is no quarter turn and falls back to the parameter 0x00, the same as 180 degrees.
  for (auto [degrees, parameter] : std::vector<std::pair<int, std::uint8_t>>{
           {0, 0xC0}, {90, 0x60}, {180, 0x00}, {270, 0xA0}, {45, 0x00}}) {
    panel().clearCommands();
    d.setRotation(degrees);
    EXPECT_EQ(panel().commands(), (std::vector<Command>{{0x36, {parameter}, 0}})) << degrees;
    EXPECT_EQ(panel().memoryAccess(), parameter);
  }
  panel().clearCommands();
  d.invertColors(true);
  d.invertColors(false);
  d.setTearingEffect(true);
  d.setTearingEffect(false);
  EXPECT_EQ(panel().commands(),
            (std::vector<Command>{{0x21, {}, 0}, {0x20, {}, 0}, {0x35, {}, 0}, {0x34, {}, 0}}));
  EXPECT_FALSE(panel().inverted());
}

TEST_F(XDisplayTest, BlackAndWhitePixelsTakeTheShortcutAndDecodeAlike) {
  XDisplay& d = quiet();
  std::vector<std::pair<std::uint16_t, std::size_t>> costs;
  unsigned x = 0;
  // 0x8000 and 0x0001 differ from black by one bit and 0xFFFE from white by one, so a shortcut
  // that tested part of the colour would show up here as a wrong pixel or a wrong count.
  for (std::uint16_t color : {0x0000, 0xFFFF, 0x7F8A, 0x8000, 0x0001, 0xFFFE}) {
    d.setAddressWindow(static_cast<std::uint16_t>(x), 0, static_cast<std::uint16_t>(x), 0);
    // Emptied after the window is set, so the count covers the pixel alone.
    board->memory().clearWriteLog();
    d.writePixel(color);
    costs.push_back({color, registerWrites()});
    EXPECT_EQ(panel().pixel(x, 80), color) << std::hex << color;
    ++x;
  }
  // Entries 0 and 1 are black and white, where all sixteen bits are equal. Each other colour takes
  // the full 53 writes, and both shortcuts must stay below that.
  for (std::size_t i = 2; i < costs.size(); ++i) {
    EXPECT_EQ(costs[i].second, 53u) << std::hex << costs[i].first;
    EXPECT_LT(costs[0].second, costs[i].second);
    EXPECT_LT(costs[1].second, costs[i].second);
  }
}

TEST_F(XDisplayTest, DrawingPrimitives) {
  XDisplay& d = quiet();
  // A pixel off the panel sends nothing.
  d.drawPixel(240, 5, 0xF986);
  // Valid coordinates end at 239 in both directions.
  d.drawPixel(5, 240, 0xF986);
  EXPECT_TRUE(panel().commands().empty());
  d.drawPixel(3, 4, 0xF986);
  // A pixel is a window of one by one: column range, row range, then the memory write with one
  // pixel. Bounds travel as high and low byte, and the row is 4 + 80 = 84.
  EXPECT_EQ(panel().commands(), (std::vector<Command>{{0x2A, {0, 3, 0, 3}, 0}, {0x2B, {0, 84, 0, 84}, 0}, {0x2C, {}, 1}}));
  EXPECT_EQ(panel().pixel(3, 84), 0xF986);

  // A steep line walks along y; a shallow one along x, from either end.
  d.drawLine(10, 10, 12, 16, 0x3CFF);
  // One lit pixel per row over the five columns around the line means that it has neither gaps nor
  // doubled steps.
  for (unsigned y = 10; y <= 16; ++y) {
    unsigned lit = 0;
    for (unsigned x = 9; x <= 13; ++x) lit += panel().pixel(x, y + 80) == 0x3CFF;
    EXPECT_EQ(lit, 1u) << y;
  }
  // Drawn from right to left; both end points must be lit, as checked after the loop.
  d.drawLine(30, 20, 20, 22, 0xFEE9);
  for (unsigned x = 20; x <= 30; ++x) {
    unsigned lit = 0;
    for (unsigned y = 19; y <= 23; ++y) lit += panel().pixel(x, y + 80) == 0xFEE9;
    EXPECT_EQ(lit, 1u) << x;
  }
  EXPECT_EQ(panel().pixel(30, 100), 0xFEE9);
  EXPECT_EQ(panel().pixel(20, 102), 0xFEE9);

  // Both corners belong to the area, so this is 3 × 2 pixels.
  d.fillArea(50, 50, 52, 51, 0xFDC5);
  for (unsigned y = 50; y <= 51; ++y)
    for (unsigned x = 50; x <= 52; ++x) EXPECT_EQ(panel().pixel(x, y + 80), 0xFDC5);
  panel().clearCommands();
  // One corner at 240 is enough to refuse the area; it is not clipped to the panel.
  d.fillArea(50, 50, 240, 51, 0xFDC5);  // past the panel: nothing
  EXPECT_TRUE(panel().commands().empty());

  d.drawRectangle(100, 100, 110, 105, 0xFFFF);
  EXPECT_EQ(panel().pixel(100, 180), 0xFFFF);
  EXPECT_EQ(panel().pixel(110, 185), 0xFFFF);
  EXPECT_EQ(panel().pixel(105, 185), 0xFFFF);
  // A point inside the rectangle stays black: the outline is drawn and the area is not filled.
  EXPECT_EQ(panel().pixel(105, 182), 0x0000);

  panel().clearCommands();
  d.drawDot(0, 10, 0xFFFF);  // at the left edge: the window alone
  // The three commands are column range, row range and memory write; the write comes without
  // pixels.
  ASSERT_EQ(panel().commands().size(), 3u);
  EXPECT_EQ(panel().commands()[2].pixels, 0u);
  d.drawDot(150, 150, 0x7F8A);
  // A dot reaches one pixel from its centre in each direction: 149 to 151 across, and 229 to 231
  // down after the shift of 80.
  EXPECT_EQ(panel().pixel(149, 229), 0x7F8A);
  EXPECT_EQ(panel().pixel(151, 231), 0x7F8A);

  d.fillCircle(60, 160, 5, 0xF986);
  EXPECT_EQ(panel().pixel(60, 240), 0xF986);
  EXPECT_EQ(panel().pixel(55, 240), 0xF986);
  // The point is 4 right and 3 down of the centre; 4² + 3² = 5², so it lies just on the edge and
  // still has to be filled.
  EXPECT_EQ(panel().pixel(64, 243), 0xF986);
  d.drawCircle(200, 160, 5, 0x3CFF);
  EXPECT_EQ(panel().pixel(205, 240), 0x3CFF);
  EXPECT_EQ(panel().pixel(200, 235), 0x3CFF);
  // The centre stays free, which sets the outline apart from the filled circle.
  EXPECT_NE(panel().pixel(200, 240), 0x3CFF);
}

TEST_F(XDisplayTest, TextWrapsAtTheEdgeAndStopsAtTheBottom) {
  XDisplay& d = quiet();
  const XDisplay::Font& font = XDisplay::Font11x18;
  ASSERT_EQ(font.width, 11);
  ASSERT_EQ(font.height, 18);
  // 95 glyphs, for the codes 32 to 126, of 18 rows each.
  ASSERT_EQ(font.rows.size(), 95u * 18u);

  // 20 + 19 × 11 = 229: the 20th cell would end at 240 and wraps; as a blank
  // it is skipped, so the text ends after 19 windows.
  panel().clearCommands();
  d.drawString(20, 0, "                    ", font, 0, 0);
  std::size_t windows = 0;
  // A drawn character opens one memory write, so counting 0x2C counts characters.
  for (const Command& c : panel().commands()) windows += c.code == 0x2C;
  EXPECT_EQ(windows, 19u);

  // A glyph whose right edge reaches lcd_width exactly wraps to x 0.
  panel().clearCommands();
  d.drawString(229, 20, "AB", font, 0xFFFF, 0x0000);
  const std::vector<Command> commands = panel().commands();
  // Two characters at three commands each. 'A' starts at 229 and would end at 240, so it moves to
  // x 0 and down by 18 to y 38; with the shift, its rows are 118 to 135.
  ASSERT_EQ(commands.size(), 6u);
  EXPECT_EQ(commands[0].parameters, (std::vector<std::uint8_t>{0, 0, 0, 10}));
  EXPECT_EQ(commands[1].parameters, (std::vector<std::uint8_t>{0, 118, 0, 135}));
  EXPECT_EQ(readText(0, 38, 2, 0xFFFF), "AB");

  // The next line's bottom would reach lcd_height: the text stops there.
  panel().clearCommands();
  // The wrap leads to y 204 + 18 = 222, and 222 + 18 = 240 reaches the height, so not even the
  // first character is drawn.
  d.drawString(229, 204, "AB", font, 0xFFFF, 0x0000);
  EXPECT_TRUE(panel().commands().empty());
}

TEST_F(XDisplayTest, CharactersWithoutGlyphsAreBlankCells) {
  XDisplay& d = quiet();
  // The literals are split because A and B are hex digits and would be taken into the escapes
  // before them. The two bytes C3 A9 count as two characters, which makes five cells.
  d.drawString(0, 0, "\x01" "A\xC3\xA9" "B", XDisplay::Font11x18, 0xFFFF, 0x0000);
  EXPECT_EQ(readText(0, 0, 5, 0xFFFF), " A  B");
  // A font with fewer rows than the character needs: blank, nothing read past them.
  XDisplay::Font short_font{11, 18, std::vector<std::uint16_t>(18 * 3, 0xFFE0)};
  // The 54 rows cover space, '!' and '"'. '#' would need rows 54 to 71 and comes out blank. 0xFFE0
  // has its top 11 bits set, so the glyphs that exist fill their cells.
  d.drawString(0, 40, "!\"#", short_font, 0xFFFF, 0x0000);
  EXPECT_EQ(panel().pixel(0, 120), 0xFFFF);
  EXPECT_EQ(panel().pixel(11, 120), 0xFFFF);
  EXPECT_EQ(panel().pixel(22, 120), 0x0000);
}

TEST_F(XDisplayTest, FontFilesAreReadAsHexWords) {
  XDisplay::Font font;
  // The first two lines are width and height, in hex with or without the prefix: "12" is 18. In a
  // glyph line the part up to the space is skipped. "zz" becomes 0 and the oversized number
  // 0xFFFF; the trailing comma and the blank line together add a single 0.
  XDisplay::loadFont(device.write("/fonts/crlf.txt", "0x0B\r\n12\r\n0x41 0x8000,FFFF,\r\n\r\nB 1,zz,123456789012345678901234\n"),
                     font);
  EXPECT_EQ(font.width, 11);
  EXPECT_EQ(font.height, 0x12);
  EXPECT_EQ(font.rows, (std::vector<std::uint16_t>{0x8000, 0xFFFF, 0, 1, 0, 0xFFFF}));
  // Rows are appended to those already there.
  XDisplay::loadFont(device.write("/fonts/more.txt", "5\n7\nx 0x10,0x20\n"), font);
  // The second file replaces the size, but its two rows join the six already there.
  EXPECT_EQ(font.width, 5);
  EXPECT_EQ(font.rows.size(), 8u);
  EXPECT_EQ(font.rows.back(), 0x20);
}

TEST_F(XDisplayTest, MissingFontIsLoggedAndDrawsOnlyWindows) {
  filesystem::remove(device.path("/root/config/Font_11x18.txt"));
  // The lambda limits the output capture to the loading of the fonts. The reference it returns
  // stays valid because the fixture owns the display.
  XDisplay& d = [&]() -> XDisplay& {
    test::CapturedOutput out;
    XDisplay& made = quiet();
    EXPECT_TRUE(out.contains("Error: Error opening file Font ")) << out.text();
    return made;
  }();
  EXPECT_EQ(XDisplay::Font11x18.width, 0);
  // The missing file must not keep the other font from loading.
  EXPECT_EQ(XDisplay::Font16x26.width, 16);
  // With a width and height of 0 the two characters still send their three commands each, but no
  // pixels.
  d.drawString(20, 20, "IP", XDisplay::Font11x18, 0xFFFF, 0x0000);
  const std::vector<Command> commands = panel().commands();
  ASSERT_EQ(commands.size(), 6u);
  for (const Command& c : commands) EXPECT_EQ(c.pixels, 0u);
}

TEST_F(XDisplayTest, ColorNames) {
  // Names are matched with their case, so "Green" is unknown; unknown and empty names give white.
  for (auto [name, value] : std::vector<std::pair<std::string, std::uint16_t>>{
           {"red", 0xF986}, {"blue", 0x3CFF}, {"green", 0x7F8A}, {"gold", 0xFEE9}, {"orange", 0xFDC5},
           {"white", 0xFFFF}, {"", 0xFFFF}, {"Green", 0xFFFF}})
    EXPECT_EQ(XDisplay::colorFromName(name), value) << name;
}

TEST_F(XDisplayTest, StartUpInitialisesThePanelAndDrawsTheIdentity) {
  // 28 characters, more than the line shows. All these values are set before the start, so the
  // first drawing has to find them.
  root->net.hostname.value.set("a-very-long-host-name-indeed");
  root->net.primary_address_message.color.set("green");
  root->net.primary_address_message.value.set("10.1.2.3");
  root->admin.version.value.set("4.5.6");
  XDisplayWidget early(VTree().set("name", "early").set("hidden", "false").set("label_widget/value", "HV").set(
      "row_widget/value", "2"));
  XDisplayWidget unlisted(VTree().set("name", "unlisted").set("hidden", "false").set("label_widget/value", "NO"));
  // Only early passes init1, which is what makes it known to a display created later; unlisted
  // stops after init0.
  early.init0();
  early.init1();
  unlisted.init0();
  XDisplay& d = started_display();

  const std::vector<Command> commands = panel().commands();
  ASSERT_GE(commands.size(), 12u);
  // The twelfth command already belongs to the frame, whose first pixel is at column 6; the eleven
  // before it are the complete initialisation.
  const std::vector<Command> head(commands.begin(), commands.begin() + 12);
  // The screen is cleared in a single window: rows 80 to 1 × 256 + 63 = 319, the 240 rows after
  // the shift, with 240 × 240 pixels.
  EXPECT_EQ(head, (std::vector<Command>{{0x01, {}, 0},
                                        {0x28, {}, 0},
                                        {0x11, {}, 0},
                                        {0x3A, {0x55}, 0},
                                        {0x36, {0xC0}, 0},
                                        {0x21, {}, 0},
                                        {0x13, {}, 0},
                                        {0x2A, {0, 0, 0, 239}, 0},
                                        {0x2B, {0, 80, 1, 63}, 0},
                                        {0x2C, {}, 240 * 240},
                                        {0x29, {}, 0},
                                        {0x2A, {0, 6, 0, 6}, 0}}));
  EXPECT_EQ(panel().pixelFormat(), 0x55);
  EXPECT_TRUE(panel().inverted());
  EXPECT_FALSE(panel().sleeping());
  EXPECT_GE(panel().resets(), 1u);
  for (unsigned line : {0u, 1u, 4u, 5u, 29u}) EXPECT_TRUE(am335x->gpio_1[line].output_enable.value.get()) << line;

  // The frame, then the three lines.
  EXPECT_EQ(panel().pixel(6, 86), 0xFFFF);
  EXPECT_EQ(panel().pixel(234, 166), 0xFFFF);
  EXPECT_EQ(panel().pixel(6, 314), 0xFFFF);
  // A point inside the frame, away from the text, is still black.
  EXPECT_EQ(panel().pixel(120, 200), 0x0000);
  EXPECT_EQ(readText(20, 20, 18, 0x7F8A), "a-very-long-host-n");
  // The cell at x 218 would still fit on the line, so the blank shows that the name is cut to 18
  // characters and not by the panel's edge.
  EXPECT_EQ(readText(20 + 18 * 11, 20, 1, 0x7F8A), " ");
  EXPECT_EQ(readText(20, 40, 11, 0x7F8A), "IP 10.1.2.3");
  EXPECT_EQ(readText(20, 60, 8, 0xFFFF), "VR 4.5.6");
  // The widget made before the start got its row.
  EXPECT_EQ(early.display(), &d);
  // Widget rows are 20 pixels apart from y 110 on, so row 2 is at 150.
  EXPECT_EQ(readText(20, 150, 2, 0xFFFF), "HV");
  EXPECT_EQ(unlisted.display(), nullptr);  // never passed its start

  // Changes redraw their own line only.
  panel().clearCommands();
  root->net.hostname.value.set("short");
  settle();
  std::size_t windows = 0;
  for (const Command& c : panel().commands()) windows += c.code == 0x2A;
  // The line is first overwritten with blanks, 19 of which fit from x 20, and then "short" takes
  // five windows. One more window would mean that another line was redrawn.
  EXPECT_EQ(windows, 19u + 5u);  // the clearing blanks, then the name
  EXPECT_EQ(readText(20, 20, 6, 0x7F8A), "short ");
  EXPECT_EQ(readText(20, 40, 11, 0x7F8A), "IP 10.1.2.3");

  // "purple" is not a known name, so the address is expected in white. It is set before the text,
  // so the drawing of the new address finds it.
  root->net.primary_address_message.color.set("purple");
  root->net.primary_address_message.value.set("10.9.9.9");
  root->admin.version.value.set("7.0");
  settle();
  EXPECT_EQ(readText(20, 40, 11, 0xFFFF), "IP 10.9.9.9");
  EXPECT_EQ(readText(20, 60, 6, 0xFFFF), "VR 7.0");

  // A name with bytes that have no glyph leaves the context running.
  root->net.hostname.value.set("caf\xC3\xA9\x01x");
  settle();
  // Three bytes have no glyph, the two of the accented letter and 0x01, and each takes a blank
  // cell, which puts x in the seventh.
  EXPECT_EQ(readText(20, 20, 7, 0x7F8A), "caf   x");
}

TEST_F(XDisplayTest, WidgetsBindOnceAndDrawTheirRows) {
  // Its hidden setting is left alone, and the test expects it to stay undrawn at the first
  // binding.
  XDisplayWidget hidden_widget(VTree().set("name", "quiet").set("label_widget/value", "NO").set("row_widget/value", "0"));
  XDisplayWidget widget(VTree()
                            .set("name", "hv")
                            .set("hidden", "false")
                            .set("label_widget/value", "HV")
                            .set("unit_widget/value", "Volt")
                            .set("row_widget/value", "1"));
  for (XDisplayWidget* w : {&hidden_widget, &widget}) {
    w->init0();
    w->init1();
  }
  widget.value_widget.value.set("12345678901");
  XDisplay& d = quiet();
  widget.bindWidget(d);
  hidden_widget.bindWidget(d);
  EXPECT_EQ(hidden_widget.display(), &d);
  // Run the queued jobs on the test's thread: the context has not started.
  d.context.ioContext().restart();
  // Runs the jobs that both bindings queued; nothing reaches the panel before this.
  d.context.ioContext().poll();
  EXPECT_EQ(readText(20, 130, 2, 0xFFFF), "HV");
  // The value field has nine cells from x 75, so the eleven characters are cut. The unit at x 200
  // has room for three, leaving "Vol". Row 1 lies at y 110 + 20 = 130.
  EXPECT_EQ(readText(75, 130, 9, 0xFFFF), "123456789");
  EXPECT_EQ(readText(200, 130, 3, 0xFFFF), "Vol");
  for (const Command& c : panel().commands())  // the hidden widget's row 0 stays undrawn
    if (c.code == 0x2B) {
      // Rows 190 to 207 are y 110 with the shift of 80, the window that row 0 would use.
      EXPECT_NE(c.parameters, (std::vector<std::uint8_t>{0, 190, 0, 207}));
    }

  // A second binding redraws the row, also of a widget hidden at its first.
  panel().clearCommands();
  widget.bindWidget(d);
  hidden_widget.bindWidget(d);
  d.context.ioContext().restart();
  d.context.ioContext().poll();
  EXPECT_EQ(readText(20, 110, 2, 0xFFFF), "NO");
  std::size_t windows = 0;
  for (const Command& c : panel().commands()) windows += c.code == 0x2C;
  // In order: "HV", "Vol" and the nine value cells of the first widget, then "NO" and a
  // two-character unit of the second, for which the test set no unit.
  EXPECT_EQ(windows, 2u + 3u + 9u + 2u + 2u);  // each row: label, unit, value (the hidden one has none)
  // A shorter value blanks the rest of its field; an equal text draws nothing.
  widget.value_widget.value.set("1.5");
  d.context.ioContext().restart();
  d.context.ioContext().poll();
  EXPECT_EQ(readText(75, 130, 9, 0xFFFF), "1.5      ");
  panel().clearCommands();
  widget.value_widget.value.set("1.5");
  widget.value_widget.value.set("");  // an empty value is not drawn
  d.context.ioContext().restart();
  d.context.ioContext().poll();
  // As the empty value sends nothing, the panel goes on showing "1.5".
  EXPECT_TRUE(panel().commands().empty());
}

TEST_F(XDisplayTest, WidgetFormatsNumbers) {
  XDisplayWidget widget(VTree().set("name", "w").set("format_widget/value", "{0:+.1f}"));
  widget.init0();
  // The format asks for a sign and one decimal, so 12.345 and the later 12.34 both give "+12.3".
  widget.updateText(12.345);
  EXPECT_EQ(widget.value_widget.value.get(), "+12.3");
  const std::uint64_t stamp = widget.value_widget.value.timestamp();
  // Moves the clock on, so that a needless second set would show as a newer timestamp.
  tick();
  widget.updateText(12.34);  // the same text: not set again
  EXPECT_EQ(widget.value_widget.value.timestamp(), stamp);
  // q is no presentation type for a floating-point number, so formatting fails. The failure must
  // be caught and logged, and the old text replaced by an empty one.
  widget.format_widget.value.set("{0:.3q}");
  test::CapturedOutput out;
  widget.updateText(1.0);
  EXPECT_TRUE(out.contains("Error: ")) << out.text();
  EXPECT_TRUE(out.contains("Format error !")) << out.text();
  EXPECT_EQ(widget.value_widget.value.get(), "");
}

}  // namespace
