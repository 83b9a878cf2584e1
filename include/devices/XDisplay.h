#pragma once
// The small colour LCD on the front panel of AM335x instruments: a 240 × 240
// panel whose controller speaks the display command set over a four-wire
// serial link, bit-banged on five lines of GPIO bank 1 by writing the bank's
// set and clear registers directly (data 0, reset 1, clock 4, chip select 5,
// data/command 29). On top of that: RGB565 drawing and text in bitmap fonts
// read from "/root/config/Font_11x18.txt" and "/root/config/Font_16x26.txt".
//
// What it shows: a frame with three identification lines (host name, primary
// address message, software version), redrawn whenever those change, and
// below it the rows of the display widgets (XDisplayWidget), which bind to
// the display once its start-up job has run.
//
// Life: built by a product on the AM335x board, which it hands over; the pads
// are muxed at construction; when bank 1 reports ready the start-up job is
// queued on `context`, whose thread starts in its own last start pass.
//
// Threads: every transfer to the panel runs on `context`. The transfers are
// not locked, so nothing else may drive the five lines while a job runs. The
// redraw subscriptions only queue jobs. The fonts are process-wide and loaded
// once, by the first start-up job.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/SelectIO.h"

class AdminManager;
class AM335X;
class NetworkManager;
class GPIOModule;
class XDisplayWidget;

class XDisplay : public Component {
 public:
  struct Font {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint16_t> rows;  // one word per glyph row, leftmost pixel in bit 15
  };

  // Interface lines: masks on bank 1.
  static constexpr std::uint32_t kData = 0x00000001;
  static constexpr std::uint32_t kReset = 0x00000002;
  static constexpr std::uint32_t kClock = 0x00000010;
  static constexpr std::uint32_t kChipSelect = 0x00000020;
  static constexpr std::uint32_t kDataCommand = 0x20000000;

  static Font Font11x18;
  static Font Font16x26;
  // Every display widget that has passed its second start pass (widgets add
  // and remove themselves).
  static std::vector<XDisplayWidget*> widgets;
  static std::mutex widgets_mutex;

  XDisplay(const VTree& tree, AM335X& board);
  ~XDisplay() override;

  // Queues the start-up job on `context`.
  void initializeDisplay();
  // Queues a job on `context`.
  void queue(std::function<void()> job);

  void drawString(std::uint16_t x, std::uint16_t y, const char* text, const Font& font, std::uint16_t fg,
                  std::uint16_t bg);
  void drawPixel(std::uint16_t x, std::uint16_t y, std::uint16_t color);
  void drawLine(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t color);
  void drawRectangle(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t color);
  void fillScreen(std::uint16_t color);
  void fillArea(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t color);
  void fillRectangle(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t color);
  void drawDot(std::uint16_t x, std::uint16_t y, std::uint16_t color);
  void drawCircle(std::uint16_t x0, std::uint16_t y0, std::uint16_t r, std::uint16_t color);
  void fillCircle(std::uint16_t x0, std::uint16_t y0, std::uint16_t r, std::uint16_t color);
  void drawTriangle(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                    std::uint16_t y2, std::uint16_t color);
  void fillTriangle(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                    std::uint16_t y2, std::uint16_t color);
  void setAddressWindow(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1);
  void writePixel(std::uint16_t color);
  void setRotation(int degrees);
  void invertColors(bool on);
  void setTearingEffect(bool on);
  // Queues the frame, host-name, address and version jobs.
  void drawAll();

  static std::uint16_t colorFromName(const std::string& name);
  // Appends the font file's rows to `font` (width and height from its first
  // two lines); a file that cannot be opened is logged and leaves it as it is.
  static void loadFont(const std::string& path, Font& font);
  // Reads both font files of the device root once per process (the first
  // start-up job does); later calls do nothing.
  static void loadFonts();
  // Forgets both fonts, so that the next start-up job reads them again.
  static void unloadFonts();

  ContextNode context;
  IO<unsigned short> lcd_width;
  IO<unsigned short> lcd_height;
  SelectIO rotation;
  ButtonIO rotation_0;
  ButtonIO rotation_90;
  ButtonIO rotation_180;
  ButtonIO rotation_270;
  IO<unsigned char> x_shift;
  IO<unsigned char> y_shift;

 private:
  NetworkManager* networkManager() const;
  AdminManager* adminManager() const;
  void startUp();
  void drawFrame();
  void drawHostName();
  void drawAddress();
  void drawVersion();
  void clearLine(std::uint16_t y);

  void setLines(std::uint32_t mask);
  void clearLines(std::uint32_t mask);
  void sendCommand(std::uint8_t command);
  void sendParameter(std::uint8_t parameter);
  void transfer(std::uint16_t word, unsigned bits, bool data);

  AM335X& board_;
  GPIOModule& gpio_;
  std::vector<Disconnector> subscriptions_;
  std::mutex subscriptions_mutex_;
};
