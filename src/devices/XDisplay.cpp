/*
 * Drives a colour LCD by toggling five GPIO lines, and draws text, lines and filled shapes on it.
 * The GPIO module's ready event queues startUp(), which loads the fonts, resets the panel, queues
 * the frame and header, and binds the registered widgets. Event handlers do not draw themselves:
 * they pass jobs through queue() to context and return at once. Shapes end in setAddressWindow()
 * followed by writePixel() calls, and both end in transfer(), which clocks out the bits. Fonts and
 * the widget list are static, so all displays of the process share them.
 */
#include "devices/XDisplay.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/AdminManager.h"
#include "core/Root.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/GPIOModule.h"
#include "devices/XDisplayWidget.h"
#include "std/device.h"
#include "std/logging.h"
#include "std/pin.h"

XDisplay::Font XDisplay::Font11x18;
XDisplay::Font XDisplay::Font16x26;
// Raw pointers that are not owned: a widget enters itself in init1() and leaves in its destructor.
// Hold widgets_mutex for every access.
std::vector<XDisplayWidget*> XDisplay::widgets;
std::mutex XDisplay::widgets_mutex;

namespace {

// Set after loadFonts() has gone through both files; drawString() draws nothing while it is false.
std::atomic<bool> xdisplay_fonts_loaded{false};

// Channel of bank 1 and pad register of each line, in the order the pads are muxed.
constexpr std::pair<unsigned, std::uint32_t> kXDisplayPads[] = {
    {5, 0x44E10814}, {4, 0x44E10810}, {1, 0x44E10804}, {0, 0x44E10800}, {29, 0x44E1087C}};

// From x = 20 with 11 pixel cells on a 240 pixel line, 19 blanks cover columns 20 to 228. The 20th
// meets the wrap test of drawString() (229 + 11 >= 240) and is not drawn.
constexpr const char* kXDisplayBlankLine = "                    ";  // 20 blanks

VTree xdisplay_defaults(const VTree& tree) {
  return VTree().set("label", "XDisplay").set("detail", "Controls the front panel display.").set("hidden", "true").merge(tree);
}

VTree xdisplay_hidden(Vertex* owner, const char* name, const char* detail, const char* value) {
  return member::tree(owner, name, nullptr, detail).set("value", value).set("hidden", "true");
}

// A hexadecimal number of a font file, cut to 16 bits: leading blanks and
// "0x" allowed, no number gives 0, beyond an unsigned long gives 0xFFFF.
std::uint16_t xdisplay_font_number(const std::string& text) {
  // strtoul sets errno on overflow but never clears it, so an old ERANGE would be taken for this
  // number's. "0x12345" gives 0x2345.
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
  if (errno == ERANGE) return 0xFFFF;
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace

XDisplay::XDisplay(const VTree& tree, AM335X& board)
    : Component(xdisplay_defaults(tree)),
      context(member::tree(this, "context")),
      lcd_width(xdisplay_hidden(this, "lcd_width", "set size lcd width ", "240")),
      lcd_height(xdisplay_hidden(this, "lcd_height", "set size lcd height ", "240")),
      rotation(member::tree(this, "rotation", "Select Rotation", "select rotation 0, 90, 180, 270 degree for LCD")
                   .set("units", "degree")
                   .set("store", "config")
                   .set("value", "0")),
      rotation_0(VTree(&rotation).set("name", "0").set("label", "0").set("hidden", "true")),
      rotation_90(VTree(&rotation).set("name", "90").set("label", "90").set("hidden", "true")),
      rotation_180(VTree(&rotation).set("name", "180").set("label", "180").set("hidden", "true")),
      rotation_270(VTree(&rotation).set("name", "270").set("label", "270").set("hidden", "true")),
      x_shift(xdisplay_hidden(this, "x_shift", "shift x columns ", "0")),
      y_shift(xdisplay_hidden(this, "y_shift", "shift y rows ", "80")),
      board_(board),
      gpio_(board.gpio_1) {
  // The pads are switched to GPIO before the ready event is subscribed, so startUp() finds them
  // muxed when it drives the lines.
  for (const auto& [channel, pad] : kXDisplayPads) pin::mux_gpio(pad);
  subscriptions_.push_back(gpio_.get(GPIOModule::EVENT_READY).connect([this] { initializeDisplay(); }));
}

XDisplay::~XDisplay() {
  {
    // The lock ends with this block, before the join below: startUp() takes the same mutex inside
    // a job, and join() would wait for that job forever.
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    for (const Disconnector& disconnect : subscriptions_) disconnect();
  }
  // No job may outlive the members it draws with.
  context.Context::stop();
  context.join();
  // Widgets keep a pointer to their display. Each one bound to this display drops it here, so a
  // later change of the widget queues nothing on a destroyed context.
  std::lock_guard<std::mutex> lock(widgets_mutex);
  for (XDisplayWidget* widget : widgets) widget->forgetDisplay(*this);
}

// post() never runs the job inside the call, so a job may queue further jobs, and a caller may
// hold a lock that the job needs.
void XDisplay::queue(std::function<void()> job) { boost::asio::post(context.ioContext(), std::move(job)); }

void XDisplay::initializeDisplay() {
  queue([this] { startUp(); });
}

// --- wire protocol ------------------------------------------------------------------

void XDisplay::setLines(std::uint32_t mask) { gpio_.write32(GPIOModule::GPIO_SETDATAOUT, mask); }

void XDisplay::clearLines(std::uint32_t mask) { gpio_.write32(GPIOModule::GPIO_CLEARDATAOUT, mask); }

// Sends the lowest bits of word, highest bit first, while the chip select is low. The data/command
// line is high for data and low for a command. Each bit is put on the data line before the clock
// rises, so the line is steady at the rising edge.
void XDisplay::transfer(std::uint16_t word, unsigned bits, bool data) {
  clearLines(kChipSelect);
  if (data) {
    setLines(kDataCommand);
  } else {
    clearLines(kDataCommand);
  }
  clearLines(kClock | kData);
  // Fills send long runs of black or white. A white pixel takes 1 + 32 register writes here,
  // against 48 in the general loop, where the data line is written for each bit.
  if (bits == 16 && (word == 0x0000 || word == 0xFFFF)) {
    // Every bit alike: the data line is set once (it is already low for
    // black), then only the clock moves.
    if (word == 0xFFFF) setLines(kData);
    for (unsigned i = 0; i < bits; ++i) {
      setLines(kClock);
      clearLines(kClock);
    }
  } else {
    for (unsigned i = bits; i-- > 0;) {
      if ((word >> i) & 1u) {
        setLines(kData);
      } else {
        clearLines(kData);
      }
      setLines(kClock);
      clearLines(kClock);
    }
  }
  // Between words the clock and data lines rest low, the other two high; the next transfer starts
  // from this state.
  clearLines(kClock | kData);
  setLines(kDataCommand | kChipSelect);
}

void XDisplay::sendCommand(std::uint8_t command) { transfer(command, 8, false); }

void XDisplay::sendParameter(std::uint8_t parameter) { transfer(parameter, 8, true); }

void XDisplay::writePixel(std::uint16_t color) { transfer(color, 16, true); }

// Selects the rectangle that the following writePixel() calls fill. Both corners are inclusive,
// and each coordinate goes out as high byte, then low byte. The shifts are added here alone, so
// the drawing code works in unshifted coordinates: with y_shift 80, rows 0 to 239 are sent as 80
// (0x00 0x50) and 319 (0x01 0x3F).
void XDisplay::setAddressWindow(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1) {
  const auto xs = x_shift.value.get(), ys = y_shift.value.get();
  const auto send_pair = [this](std::uint8_t command, std::uint16_t from, std::uint16_t to) {
    sendCommand(command);
    sendParameter(static_cast<std::uint8_t>(from >> 8));
    sendParameter(static_cast<std::uint8_t>(from & 0xFF));
    sendParameter(static_cast<std::uint8_t>(to >> 8));
    sendParameter(static_cast<std::uint8_t>(to & 0xFF));
  };
  send_pair(0x2A, static_cast<std::uint16_t>(x0 + xs), static_cast<std::uint16_t>(x1 + xs));
  send_pair(0x2B, static_cast<std::uint16_t>(y0 + ys), static_cast<std::uint16_t>(y1 + ys));
  sendCommand(0x2C);
}

void XDisplay::setRotation(int degrees) {
  std::uint8_t parameter = 0x00;
  // 180 has no case of its own and takes the initial 0x00.
  switch (degrees) {
    case 0: parameter = 0xC0; break;
    case 90: parameter = 0x60; break;
    case 270: parameter = 0xA0; break;
    default: break;
  }
  sendCommand(0x36);
  sendParameter(parameter);
}

void XDisplay::invertColors(bool on) { sendCommand(on ? 0x21 : 0x20); }

void XDisplay::setTearingEffect(bool on) { sendCommand(on ? 0x35 : 0x34); }

// The root's system nodes, which the board's device base refers to; null
// for a board that is not below the root.
NetworkManager* XDisplay::networkManager() const {
  auto* root = dynamic_cast<Root*>(board_.getRoot());
  return root ? &root->net : nullptr;
}

AdminManager* XDisplay::adminManager() const {
  auto* root = dynamic_cast<Root*>(board_.getRoot());
  return root ? &root->admin : nullptr;
}

// --- start-up -----------------------------------------------------------------------

void XDisplay::startUp() {
  for (const auto& [channel, pad] : kXDisplayPads) gpio_[channel].output_enable.value.set(true);
  // Fonts come before anything that draws text, as drawString() returns silently without them.
  loadFonts();
  // The reset line is held low while the other lines take their idle levels, then released;
  // commands are sent only after that.
  clearLines(kReset);
  setLines(kChipSelect);
  clearLines(kDataCommand | kClock | kData);
  setLines(kReset);

  sendCommand(0x01);
  sendCommand(0x28);
  sendCommand(0x11);
  sendCommand(0x3A);
  sendParameter(0x55);
  setRotation(0);
  sendCommand(0x21);
  sendCommand(0x13);
  fillScreen(0x0000);
  sendCommand(0x29);

  // This only queues the drawing. The jobs run later, on the screen that fillScreen() has already
  // painted black.
  drawAll();
  std::vector<XDisplayWidget*> listed;
  {
    std::lock_guard<std::mutex> lock(widgets_mutex);
    listed = widgets;
  }
  for (XDisplayWidget* widget : listed) widget->bindWidget(*this);

  // The destructor walks subscriptions_ from another thread, hence the lock around these
  // additions.
  std::lock_guard<std::mutex> lock(subscriptions_mutex_);
  if (NetworkManager* net = networkManager()) {
    subscriptions_.push_back(net->hostname.get(EVENT_VALUE_CHANGED).connect([this] {
      if (Root::Instance.load()) queue([this] { drawHostName(); });
    }));
    subscriptions_.push_back(net->primary_address_message.get(EVENT_VALUE_CHANGED).connect([this] {
      if (Root::Instance.load()) queue([this] { drawAddress(); });
    }));
  }
  if (AdminManager* admin = adminManager())
    subscriptions_.push_back(admin->version.get(EVENT_VALUE_CHANGED).connect([this] { queue([this] { drawVersion(); }); }));
}

// The parts are queued as separate jobs, the frame first. Host name and address are left out while
// no Root instance exists; their change handlers queue them later.
void XDisplay::drawAll() {
  queue([this] { drawFrame(); });
  if (Root::Instance.load()) {
    queue([this] { drawHostName(); });
    queue([this] { drawAddress(); });
  }
  queue([this] { drawVersion(); });
}

// Wipes a header line by drawing blanks in black on black, so a shorter new text leaves no tail of
// the old one.
void XDisplay::clearLine(std::uint16_t y) { drawString(20, y, kXDisplayBlankLine, Font11x18, 0x0000, 0x0000); }

void XDisplay::drawFrame() {
  // The upper box encloses the three header lines at y = 20, 40 and 60. The lower one encloses the
  // widget rows, which begin at y = 110.
  drawRectangle(6, 6, 234, 86, 0xFFFF);
  drawRectangle(6, 96, 234, 234, 0xFFFF);
}

void XDisplay::drawHostName() {
  Root* root = Root::Instance.load();
  // Tested again although the handlers test it too: the job runs later, when the instance may be
  // gone.
  if (!root) return;
  clearLine(20);
  // 18 characters of 11 pixels from x = 20 end at column 217, inside the frame line at 234. The
  // cut counts bytes, not letters.
  const std::string name = root->getLabel().substr(0, 18);
  drawString(20, 20, name.c_str(), Font11x18, 0x7F8A, 0x0000);
}

void XDisplay::drawAddress() {
  NetworkManager* net = networkManager();
  if (!net || !Root::Instance.load()) return;
  clearLine(40);
  // The prefix takes 3 cells, so an address text of 15 characters makes 18 and still fits the
  // line.
  const std::string text = "IP " + net->primary_address_message.value.get();
  drawString(20, 40, text.c_str(), Font11x18, colorFromName(net->primary_address_message.color.get()), 0x0000);
}

void XDisplay::drawVersion() {
  AdminManager* admin = adminManager();
  clearLine(60);
  // A board that is not below the root has no admin node and shows the bare prefix.
  const std::string text = "VR " + (admin ? admin->version.value.get() : std::string());
  drawString(20, 60, text.c_str(), Font11x18, 0xFFFF, 0x0000);
}

// --- drawing ------------------------------------------------------------------------

void XDisplay::fillScreen(std::uint16_t color) {
  // One window covers the whole screen, so the loop sends colours only: 240 by 240 makes 57600
  // pixels.
  const unsigned width = lcd_width.value.get(), height = lcd_height.value.get();
  setAddressWindow(0, 0, static_cast<std::uint16_t>(width - 1), static_cast<std::uint16_t>(height - 1));
  for (unsigned long i = 0, n = static_cast<unsigned long>(width) * height; i < n; ++i) writePixel(color);
}

void XDisplay::drawPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color) {
  // This clipping is what lets lines and circles run past the edges. A negative coordinate arrives
  // wrapped, -1 as 65535, and fails the same test.
  if (x >= lcd_width.value.get() || y >= lcd_height.value.get()) return;
  setAddressWindow(x, y, x, y);
  writePixel(color);
}

// Bresenham's line in integers, both ends included. From (0,0) to (4,2), dx is 4, dy is 2 and
// error starts at 2; it falls below zero after x = 1 and x = 3, so the pixels are (0,0), (1,0),
// (2,1), (3,1), (4,2).
void XDisplay::drawLine(std::uint16_t x0_in, std::uint16_t y0_in, std::uint16_t x1_in, std::uint16_t y1_in,
                        std::uint16_t color) {
  // Read back as signed, so a start left of or above the screen, passed as 65531 by fillCircle(),
  // is -5 again and the visible part is drawn.
  auto x0 = static_cast<std::int16_t>(x0_in), y0 = static_cast<std::int16_t>(y0_in);
  auto x1 = static_cast<std::int16_t>(x1_in), y1 = static_cast<std::int16_t>(y1_in);
  const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
  // The loop moves one pixel along x per turn. A steep line would get gaps that way, so its axes
  // are swapped here and swapped back when the pixel is drawn.
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const auto dx = static_cast<std::int16_t>(x1 - x0);
  const auto dy = static_cast<std::int16_t>(std::abs(y1 - y0));
  auto error = static_cast<std::int16_t>(dx / 2);
  const std::int16_t step = y0 < y1 ? 1 : -1;
  for (; x0 <= x1; ++x0) {
    if (steep) {
      drawPixel(static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x0), color);
    } else {
      drawPixel(static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), color);
    }
    error = static_cast<std::int16_t>(error - dy);
    if (error < 0) {
      y0 = static_cast<std::int16_t>(y0 + step);
      error = static_cast<std::int16_t>(error + dx);
    }
  }
}

// Both corners belong to the outline, so the box is x1 - x0 + 1 pixels wide.
void XDisplay::drawRectangle(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1,
                             std::uint16_t color) {
  drawLine(x0, y0, x1, y0, color);
  drawLine(x0, y0, x0, y1, color);
  drawLine(x0, y1, x1, y1, color);
  drawLine(x1, y0, x1, y1, color);
}

// Draws each character as an opaque cell, background included, so new text covers old text of the
// same length without clearing. A cell that would reach the right edge moves to x = 0 one line
// down. A blank at that point is dropped, so the new line does not begin with it, and text is cut
// where the next line would not fit.
void XDisplay::drawString(std::uint16_t x, std::uint16_t y, const char* text, const Font& font, std::uint16_t fg,
                          std::uint16_t bg) {
  if (!text || !*text || !xdisplay_fonts_loaded.load()) return;
  const unsigned width = lcd_width.value.get(), height = lcd_height.value.get();
  for (const char* p = text; *p; ++p) {
    // Made signed explicitly because plain char is unsigned on ARM; bytes from 0x80 up become
    // negative and fail the test for 32 below.
    const auto c = static_cast<signed char>(*p);
    if (x + font.width >= width) {
      y = static_cast<std::uint16_t>(y + font.height);
      if (y + font.height >= height) return;
      x = 0;
      if (c == ' ') continue;
    }
    setAddressWindow(x, y, static_cast<std::uint16_t>(x + font.width - 1), static_cast<std::uint16_t>(y + font.height - 1));
    for (unsigned r = 0; r < font.height; ++r) {
      // A character without a glyph (a control code, a byte of 0x80 or
      // above, one past the file's rows) is a blank cell.
      std::uint16_t word = 0;
      if (c >= 32) {
        // Glyphs are stored one after another from the blank (32) on, one word per pixel row. 'A'
        // (65) in an 18 row font starts at 33 * 18 = 594.
        const std::size_t index = static_cast<std::size_t>(c - 32) * font.height + r;
        if (index < font.rows.size()) word = font.rows[index];
      }
      // Bit 15 is the leftmost column. The test of k comes first, since beyond 16 columns the
      // shift count would be negative; such columns get the background.
      for (unsigned k = 0; k < font.width; ++k) writePixel(k < 16 && ((word >> (15 - k)) & 1u) ? fg : bg);
    }
    x = static_cast<std::uint16_t>(x + font.width);
  }
}

void XDisplay::fillArea(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t color) {
  // Nothing is clipped here: an area that reaches past the right or bottom edge is not drawn at
  // all. Both corners are inclusive, so (0,0) to (9,4) takes 50 pixels.
  if (x1 >= lcd_width.value.get() || y1 >= lcd_height.value.get()) return;
  setAddressWindow(x0, y0, x1, y1);
  if (y1 < y0 || x1 < x0) return;
  for (unsigned long i = 0, n = static_cast<unsigned long>(y1 - y0 + 1) * (x1 - x0 + 1); i < n; ++i) writePixel(color);
}

void XDisplay::fillRectangle(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t color) {
  const unsigned width = lcd_width.value.get(), height = lcd_height.value.get();
  if (x >= width || y >= height) return;
  // Unlike fillArea(), this cuts the size to the screen: at x = 230 on 240 columns, a width of 50
  // becomes 10. It draws through drawLine(), which sends a window for each pixel and is much
  // slower than one shared window.
  const unsigned lines = std::min<unsigned>(h, height - y);
  const auto right = static_cast<std::uint16_t>(x + std::min<unsigned>(w, width - x));
  for (unsigned i = 0; i <= lines; ++i)
    drawLine(x, static_cast<std::uint16_t>(y + i), right, static_cast<std::uint16_t>(y + i), color);
}

// Paints 3 by 3 pixels centred on the point. A dot whose block would cross an edge is left out,
// not clipped.
void XDisplay::drawDot(std::uint16_t x, std::uint16_t y, std::uint16_t color) {
  if (x + 1 >= lcd_width.value.get() || y + 1 >= lcd_height.value.get()) return;
  setAddressWindow(static_cast<std::uint16_t>(x - 1), static_cast<std::uint16_t>(y - 1), static_cast<std::uint16_t>(x + 1),
                   static_cast<std::uint16_t>(y + 1));
  if (x == 0 || y == 0) return;
  for (int i = 0; i < 9; ++i) writePixel(color);
}

// Midpoint circle: one eighth is computed and mirrored eight ways. The sign of f decides whether y
// shrinks before x grows. For r = 2 the loop visits (1,2) and (2,1); for r = 0 it does not run,
// and the four calls before it hit the centre pixel.
void XDisplay::drawCircle(std::uint16_t x0, std::uint16_t y0, std::uint16_t r, std::uint16_t color) {
  const auto at = [&](int x, int y) { drawPixel(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), color); };
  int f = 1 - r, dd_x = 1, dd_y = -2 * r, x = 0, y = r;
  at(x0, y0 + r);
  at(x0, y0 - r);
  at(x0 + r, y0);
  at(x0 - r, y0);
  while (x < y) {
    if (f >= 0) {
      --y;
      dd_y += 2;
      f += dd_y;
    }
    ++x;
    dd_x += 2;
    f += dd_x;
    at(x0 + x, y0 + y);
    at(x0 - x, y0 + y);
    at(x0 + x, y0 - y);
    at(x0 - x, y0 - y);
    at(x0 + y, y0 + x);
    at(x0 - y, y0 + x);
    at(x0 + y, y0 - x);
    at(x0 - y, y0 - x);
  }
}

// The same walk as drawCircle(), with each mirrored pair joined by a horizontal line. Some rows
// are drawn more than once, which costs time but changes nothing.
void XDisplay::fillCircle(std::uint16_t x0, std::uint16_t y0, std::uint16_t r, std::uint16_t color) {
  const auto span = [&](int xa, int xb, int y) {
    drawLine(static_cast<std::uint16_t>(xa), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(xb),
             static_cast<std::uint16_t>(y), color);
  };
  int f = 1 - r, dd_x = 1, dd_y = -2 * r, x = 0, y = r;
  span(x0 - r, x0 + r, y0);
  while (x < y) {
    if (f >= 0) {
      --y;
      dd_y += 2;
      f += dd_y;
    }
    ++x;
    dd_x += 2;
    f += dd_x;
    span(x0 - x, x0 + x, y0 + y);
    span(x0 - x, x0 + x, y0 - y);
    span(x0 - y, x0 + y, y0 + x);
    span(x0 - y, x0 + y, y0 - x);
  }
}

void XDisplay::drawTriangle(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                            std::uint16_t y2, std::uint16_t color) {
  drawLine(x0, y0, x1, y1, color);
  drawLine(x1, y1, x2, y2, color);
  drawLine(x2, y2, x0, y0, color);
}

// Walks the edge from the first to the second corner and draws a line from each point to the
// third. If the first two corners coincide, a single line is drawn.
void XDisplay::fillTriangle(std::uint16_t x0_in, std::uint16_t y0_in, std::uint16_t x1_in, std::uint16_t y1_in,
                            std::uint16_t x2, std::uint16_t y2, std::uint16_t color) {
  int x0 = x0_in, y0 = y0_in, x1 = x1_in, y1 = y1_in;
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  while (true) {
    drawLine(static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), x2, y2, color);
    if (x0 == x1 && y0 == y1) break;
    // Both tests use the error from before this step, so a turn may move x and y together, giving
    // a diagonal step. dy is negative here.
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

// --- colours and fonts --------------------------------------------------------------

std::uint16_t XDisplay::colorFromName(const std::string& name) {
  // Names must match exactly, in lower case. Any other name, "gray" and the empty one included,
  // gives white.
  if (name == "red") return 0xF986;
  if (name == "blue") return 0x3CFF;
  if (name == "green") return 0x7F8A;
  if (name == "gold") return 0xFEE9;
  if (name == "orange") return 0xFDC5;
  return 0xFFFF;
}

// Reads the width line, the height line, then glyph lines: the first word of each is skipped, the
// rest are words separated by commas. All numbers are hexadecimal, the sizes too, so a width of 11
// is written B or 0x0B; "11" would give 17. Rows are appended, so the font must be empty
// beforehand.
void XDisplay::loadFont(const std::string& path, Font& font) {
  std::ifstream file(path);
  if (!file) {
    LOG("Error: ", "Error opening file Font ", path);
    return;
  }
  std::string line;
  std::getline(file, line);
  font.width = xdisplay_font_number(line);
  std::getline(file, line);
  font.height = xdisplay_font_number(line);
  std::string word;
  while (file >> word) {
    std::getline(file, line);
    std::istringstream pieces(line);
    std::string piece;
    while (std::getline(pieces, piece, ',')) font.rows.push_back(xdisplay_font_number(piece));
  }
}

void XDisplay::loadFonts() {
  if (xdisplay_fonts_loaded.load()) return;
  loadFont(device::path("/root/config/Font_11x18.txt"), Font11x18);
  loadFont(device::path("/root/config/Font_16x26.txt"), Font16x26);
  // Set last, so that no thread sees the flag while the rows are still growing.
  xdisplay_fonts_loaded = true;
}

void XDisplay::unloadFonts() {
  // A fresh Font also empties the rows, which a later loadFonts() would otherwise append to.
  Font11x18 = Font();
  Font16x26 = Font();
  xdisplay_fonts_loaded = false;
}
