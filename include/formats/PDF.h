#pragma once
// Simple one-column reports as PDF files: A4 pages with the letterhead, a
// centred title and lines of text placed with a cursor.
//
//   PDF pdf("Test Report");
//   pdf.addText("Device: ").addText(name).newLine();
//   pdf.setColumn(-100).addText("PASS").newLine();
//   pdf.addRule();
//   pdf.save(device::path("/root/customer_test_report.pdf"));
//
// Positions are whole PDF points (1/72 inch) from the lower-left corner of the
// 595 by 842 point page; y is the baseline of the current line. Nothing breaks
// pages by itself: the caller calls `newPage` when a page is full.
//
// Drawing failures (a missing logo, an unknown font) are logged with "Error: "
// and the document goes on, so a report is always written with what could be
// drawn. Texts are UTF-8; characters outside the Latin-1 range print as "?".

#include <string>

#include "std/StringView.h"

class PDF {
 public:
  static constexpr int page_width = 595;
  static constexpr int page_height = 842;
  enum Alignment { left = 0, right = 1, center = 2 };

  explicit PDF(const std::string& title);
  virtual ~PDF();
  PDF(const PDF&) = delete;
  PDF& operator=(const PDF&) = delete;

  // Writes the document to the file (atomically: the old file stays when the
  // write fails). False, with the failure logged, when it could not be saved.
  bool save(const std::string& path);

  PDF& setFont(const std::string& name);
  PDF& setFontSize(int points);
  PDF& setColor(unsigned rgb);  // 0xRRGGBB
  PDF& setAlignment(int alignment);
  PDF& alignRight() { return setAlignment(right); }
  PDF& alignCenter() { return setAlignment(center); }

  // x := margin + offset; a negative offset counts from the right margin.
  PDF& setColumn(int offset);
  // Back to the left margin, one line (font size + 1) down.
  PDF& newLine();
  // Draws the text at the cursor, wrapped within the width between the
  // margins and aligned within that width starting at x; x then grows by the
  // text's width. Wrapped lines go below y; the cursor does not follow them.
  PDF& addText(StringView text);
  PDF& addCenteredText(StringView text);
  // A light grey rule between the margins, then `newLine`.
  PDF& addRule();
  // A PPM image (P6 or P3) with its lower-left corner at (x, y - 0.75 height),
  // drawn at the given size; the cursor does not move.
  PDF& addImage(const std::string& path, int width, int height);
  PDF& addLetterhead();
  PDF& newPage();

  int x() const { return x_; }
  int y() const { return y_; }
  int margin() const { return margin_; }
  int fontSize() const { return size_; }
  const std::string& font() const { return font_; }
  int alignment() const { return alignment_; }
  unsigned color() const { return color_; }
  const std::string& title() const { return title_; }

 private:
  // Logs libharu's pending error ("Error: ", the negative code and its text)
  // and clears it so that later calls go on. True when there was one.
  bool reportError();
  void drawText(void* font, const std::string& text);
  void* currentFont();

  std::string title_;
  // libharu's document and current page, kept out of this header.
  void* document_ = nullptr;
  void* page_ = nullptr;
  int margin_ = 50;
  int top_margin_ = 50;
  int x_ = 0;
  int y_ = 0;
  std::string font_ = "Helvetica";
  int size_ = 12;
  unsigned color_ = 0;
  int alignment_ = left;
};
