/*
 * Lays out text, rules and PPM images on the pages of a libharu document and saves it to a file.
 * Drawing happens at the cursor x_ and y_, in points from the lower left corner of the page, so
 * moving down subtracts from y_. Font, size, colour and alignment are state that applies to later
 * text; newPage resets them except for the font. The constructor opens the document and its first
 * page, and the drawing methods do nothing without these. libharu keeps an error until it is
 * reset, so reportError logs and clears it.
 */
#include "formats/PDF.h"

#include <hpdf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

constexpr const char* logo_path = "/root/web/corvane.ppm";

// The maker's letterhead, right-aligned under the logo. The product's owner
// supplies the final texts.
constexpr const char* letterhead_lines[] = {
    "Corvane Instruments",
    "1 Beam Line Way, Suite 200",
    "Tel +1 555 0100   Fax +1 555 0101",
    "help@corvane.io   www.corvane.io",
};

// The document information fields hold at most 63 characters.
constexpr std::size_t info_length = 63;

HPDF_Doc doc_of(void* handle) { return static_cast<HPDF_Doc>(handle); }
HPDF_Page page_of(void* handle) { return static_cast<HPDF_Page>(handle); }

// The standard fonts are single-byte: UTF-8 text is mapped to WinAnsi
// (Windows-1252), the encoding every standard font carries.
std::string to_winansi(StringView text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  // Each pass decodes one character. For the euro sign, E2 82 AC, the lead byte gives 2, the next
  // byte makes it 0x82 and the last 0x20AC, which the switch maps to the single byte 0x80.
  for (std::size_t i = 0; i < n;) {
    unsigned c = s[i];
    unsigned code = 0;
    std::size_t length = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      length = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text gives one ? and ends the loop before bytes beyond
    // the end are read.
    if (i + length > n) {
      out += '?';
      break;
    }
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // After a bad sequence only the lead byte is skipped, so the byte that broke it is read
    // afresh: C3 41 gives ?A.
    i += valid ? length : 1;
    if (!valid) {
      out += '?';
      continue;
    }
    if (code == '\t') {
      // A line feed is kept because drawText splits on it; other control characters, apart from
      // the tab, become ?. Codes A0 to FF are the same in Unicode and WinAnsi, so é passes through
      // as E9.
      out += ' ';
    } else if (code == '\n' || (code >= 0x20 && code < 0x7F) || (code >= 0xA0 && code <= 0xFF)) {
      out += static_cast<char>(code);
    } else {
      switch (code) {
        case 0x20AC: out += '\x80'; break;  // euro sign
        case 0x2026: out += '\x85'; break;  // ellipsis
        case 0x2018: out += '\x91'; break;
        case 0x2019: out += '\x92'; break;
        case 0x201C: out += '\x93'; break;
        case 0x201D: out += '\x94'; break;
        case 0x2022: out += '\x95'; break;  // bullet
        case 0x2013: out += '\x96'; break;  // en dash
        case 0x2014: out += '\x97'; break;  // em dash
        case 0x2122: out += '\x99'; break;  // trade mark
        default: out += '?'; break;
      }
    }
  }
  return out;
}

std::string error_text(HPDF_STATUS code, HPDF_STATUS detail) {
  const char* text = nullptr;
  switch (code) {
    case HPDF_FAILD_TO_ALLOC_MEM: text = "Out of memory"; break;
    case HPDF_FILE_IO_ERROR: text = "File input/output error"; break;
    case HPDF_FILE_OPEN_ERROR: text = "Unable to open file"; break;
    case HPDF_INVALID_FONT_NAME: text = "Unknown font"; break;
    case HPDF_INVALID_IMAGE: text = "Invalid image"; break;
    case HPDF_INVALID_ENCODING_NAME: text = "Unknown encoding"; break;
    case HPDF_PAGE_INVALID_FONT_SIZE: text = "Invalid font size"; break;
    case HPDF_PAGE_INVALID_SIZE: text = "Invalid page size"; break;
    case HPDF_PAGE_OUT_OF_RANGE: text = "Value out of range"; break;
    case HPDF_PAGE_INVALID_GMODE: text = "Drawing call in the wrong graphics mode"; break;
    case HPDF_PAGE_FONT_NOT_FOUND: text = "No font set"; break;
    case HPDF_INVALID_DOCUMENT: text = "Invalid document"; break;
    default: break;
  }
  // The longest text above has 39 characters, and with the widest 32-bit numbers the message comes
  // to 81, so nothing is cut.
  char buffer[96];
  if (text != nullptr) {
    std::snprintf(buffer, sizeof buffer, "%s (PDF error 0x%04X, detail %u)", text, unsigned(code), unsigned(detail));
  } else {
    std::snprintf(buffer, sizeof buffer, "PDF error 0x%04X, detail %u", unsigned(code), unsigned(detail));
  }
  return buffer;
}

// PPM images, binary (P6) or plain (P3), as 8-bit RGB samples.
struct PPMImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;
};

// Reads the next header number, skipping blanks and "#" comments.
bool ppm_number(const std::string& data, std::size_t& at, unsigned& value) {
  // Blanks and comments may alternate, so the loop goes round again after each comment until
  // something else is found.
  for (;;) {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    if (at < data.size() && data[at] == '#') {
      while (at < data.size() && data[at] != '\n') ++at;
      continue;
    }
    break;
  }
  if (at >= data.size() || !std::isdigit(static_cast<unsigned char>(data[at]))) return false;
  unsigned long v = 0;
  while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]))) {
    v = v * 10 + unsigned(data[at++] - '0');
    // Tested after each digit, so v cannot overflow however long the number is.
    if (v > 0xFFFFFF) return false;
  }
  // value is written on success only, and at then stands on the first character after the number.
  value = unsigned(v);
  return true;
}

bool parse_ppm(const std::string& data, PPMImage& image) {
  if (data.size() < 2 || data[0] != 'P' || (data[1] != '6' && data[1] != '3')) return false;
  bool binary = data[1] == '6';
  std::size_t at = 2;
  unsigned maxval = 0;
  if (!ppm_number(data, at, image.width) || !ppm_number(data, at, image.height) || !ppm_number(data, at, maxval)) {
    return false;
  }
  if (image.width == 0 || image.height == 0 || maxval == 0 || maxval > 65535) return false;
  // The division below undoes the product to catch one that wrapped around, and the cap of 2^30
  // samples bounds the allocation. An image of 640 by 480 needs 921600 samples.
  std::size_t samples = std::size_t(image.width) * image.height * 3;
  if (samples / 3 / image.width != image.height || samples > (std::size_t(1) << 30)) return false;
  image.rgb.resize(samples);
  // Values above maxval are clamped first, so the result stays within 0 to 255. With a maxval of
  // 1023, a sample of 512 becomes 512 * 255 / 1023 = 127.
  auto scale = [maxval](unsigned v) { return static_cast<unsigned char>(std::min(v, maxval) * 255u / maxval); };
  if (binary) {
    // Just one character may be skipped here: the first sample byte can itself have the value of a
    // blank.
    ++at;  // the one blank after the header
    std::size_t bytes = maxval > 255 ? 2 : 1;
    // The first test keeps the unsigned subtraction from wrapping when the data ends with the
    // header. Bytes after the last sample are ignored.
    if (at > data.size() || data.size() - at < samples * bytes) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    for (std::size_t i = 0; i < samples; ++i) {
      // Two-byte samples have the high byte first: 02 00 is 512.
      unsigned v = bytes == 2 ? (unsigned(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
      image.rgb[i] = scale(v);
    }
  } else {
    for (std::size_t i = 0; i < samples; ++i) {
      unsigned v = 0;
      if (!ppm_number(data, at, v)) return false;
      image.rgb[i] = scale(v);
    }
  }
  return true;
}

}  // namespace

PDF::PDF(const std::string& title) : title_(title) {
  // No error handler is passed, so libharu reports failures through return values and the error
  // stored in the document.
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  if (doc == nullptr) {
    LOG("Error: Unable to create a PDF document");
    return;
  }
  document_ = doc;
  HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);

  // Cut after the conversion, when one byte is one character, so the limit cannot split a UTF-8
  // sequence.
  std::string info_title = to_winansi(title_).substr(0, info_length);
  HPDF_SetInfoAttr(doc, HPDF_INFO_CREATOR, "QVA");
  HPDF_SetInfoAttr(doc, HPDF_INFO_PRODUCER, "QVA");
  HPDF_SetInfoAttr(doc, HPDF_INFO_AUTHOR, "QVA");
  HPDF_SetInfoAttr(doc, HPDF_INFO_TITLE, info_title.c_str());
  HPDF_SetInfoAttr(doc, HPDF_INFO_SUBJECT, info_title.c_str());
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    long offset = local.tm_gmtoff;
    HPDF_Date date{};
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.hour = local.tm_hour;
    date.minutes = local.tm_min;
    // localtime_r may give 60 for a leap second, which is held at 59 here.
    date.seconds = std::min(local.tm_sec, 59);
    date.ind = offset == 0 ? 'Z' : offset > 0 ? '+' : '-';
    // The sign is already in ind, so the parts are taken from the absolute value. At -12600
    // seconds this gives '-', 3 hours and 30 minutes.
    if (offset < 0) offset = -offset;
    date.off_hour = int(offset / 3600);
    date.off_minutes = int(offset / 60 % 60);
    HPDF_SetInfoDateAttr(doc, HPDF_INFO_CREATION_DATE, date);
  }
  // The results of the calls above are not tested one by one; a stored error is logged and cleared
  // here before the first page is made.
  reportError();

  newPage();

  // Set after newPage, because its letterhead leaves the size at 12.
  size_ = 22;
  addCenteredText(title_);
  size_ = 12;
  // Drawing the title moved x_ to the right, so it goes back to the margin, and the body starts 36
  // points below the title's baseline.
  x_ = margin_;
  y_ -= 36;
}

PDF::~PDF() {
  // This also frees the pages, fonts and images, which belong to the document; page_ must not be
  // freed by itself.
  if (document_ != nullptr) HPDF_Free(doc_of(document_));
}

bool PDF::reportError() {
  if (document_ == nullptr) return false;
  HPDF_Doc doc = doc_of(document_);
  HPDF_STATUS code = HPDF_GetError(doc);
  if (code == HPDF_OK) return false;
  LOG("Error: ", -static_cast<long>(code), " ", error_text(code, HPDF_GetErrorDetail(doc)));
  HPDF_ResetError(doc);
  return true;
}

// The whole document is built in memory first, so a failure in libharu leaves a file already at
// path untouched.
bool PDF::save(const std::string& path) {
  if (document_ == nullptr) {
    LOG("Error: No PDF document to save to '", path, "'");
    return false;
  }
  HPDF_Doc doc = doc_of(document_);
  if (HPDF_SaveToStream(doc) != HPDF_OK) {
    reportError();
    LOG("Error: Unable to save the PDF document to '", path, "'");
    return false;
  }
  // The stream of an earlier save is read to its end: start from the top.
  HPDF_ResetStream(doc);
  std::string data(HPDF_GetStreamSize(doc), '\0');
  HPDF_UINT32 size = HPDF_UINT32(data.size());
  HPDF_STATUS status = HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(data.data()), &size);
  // Reaching the end of the stream is reported as HPDF_STREAM_EOF, which counts as success here.
  if (status != HPDF_OK && status != HPDF_STREAM_EOF) {
    reportError();
    LOG("Error: Unable to save the PDF document to '", path, "'");
    return false;
  }
  // Clears what the read may have stored, so that a later reportError does not log it. size now
  // holds the number of bytes actually read.
  HPDF_ResetError(doc);
  data.resize(size);
  return filesystem::write_file_atomic(path, data);
}

PDF& PDF::setFont(const std::string& name) {
  if (document_ == nullptr) return *this;
  // A font the library does not know leaves the current one.
  std::string previous = font_;
  // currentFont looks up font_ itself, so the new name has to be in place before it can be tried.
  font_ = name;
  if (currentFont() == nullptr) font_ = previous;
  HPDF_ResetError(doc_of(document_));
  return *this;
}

PDF& PDF::setFontSize(int points) {
  size_ = points;
  return *this;
}

PDF& PDF::setColor(unsigned rgb) {
  // The colour is 0xRRGGBB, and bits above the lower 24 are dropped; drawText divides each part by
  // 255.
  color_ = rgb & 0xFFFFFF;
  return *this;
}

PDF& PDF::setAlignment(int alignment) {
  alignment_ = alignment;
  return *this;
}

PDF& PDF::setColumn(int offset) {
  // A negative offset counts from the right margin: -100 starts 100 points to the left of it. y_
  // stays, so columns can be set on the same line.
  x_ = offset >= 0 ? margin_ + offset : page_width + offset - margin_;
  return *this;
}

PDF& PDF::newLine() {
  x_ = margin_;
  // The step depends on the current size, 13 points at size 12, so a change of size before this
  // call changes the spacing.
  y_ -= size_ + 1;
  return *this;
}

// Needs a document, which the callers check. When both lookups fail it returns null and leaves the
// error stored for the caller to report or reset.
void* PDF::currentFont() {
  HPDF_Doc doc = doc_of(document_);
  // The symbol fonts carry their own encoding only.
  HPDF_Font font = HPDF_GetFont(doc, font_.c_str(), "WinAnsiEncoding");
  if (font == nullptr) {
    HPDF_ResetError(doc);
    font = HPDF_GetFont(doc, font_.c_str(), nullptr);
  }
  return font;
}

// Draws text already in WinAnsi, with page_ and the font not null. Wrapped lines move a local
// line_y only, so y_ remains at the first line.
void PDF::drawText(void* handle, const std::string& text) {
  HPDF_Page page = page_of(page_);
  HPDF_Font font = static_cast<HPDF_Font>(handle);
  if (HPDF_Page_BeginText(page) != HPDF_OK) {
    reportError();
    return;
  }
  const HPDF_REAL wrap = HPDF_REAL(page_width - 2 * margin_);
  bool ok = HPDF_Page_SetFontAndSize(page, font, HPDF_REAL(size_)) == HPDF_OK &&
            HPDF_Page_SetRGBFill(page, HPDF_REAL((color_ >> 16) & 0xFF) / 255, HPDF_REAL((color_ >> 8) & 0xFF) / 255,
                                 HPDF_REAL(color_ & 0xFF) / 255) == HPDF_OK;
  int line_y = y_;
  std::size_t start = 0;
  while (ok && start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string rest = text.substr(start, end - start);
    // The body runs at least once, so an empty line between two line feeds passes through and
    // still takes up its height.
    do {
      // Break at the last blank that fits; a word wider than the line is
      // broken where it reaches the edge.
      HPDF_REAL width = 0;
      std::size_t n = HPDF_Page_MeasureText(page, rest.c_str(), wrap, HPDF_TRUE, &width);
      if (n == 0) n = HPDF_Page_MeasureText(page, rest.c_str(), wrap, HPDF_FALSE, &width);
      // Takes at least one character even where none fits, otherwise the loop would never end. For
      // an empty rest the next line brings n back to 0.
      if (n == 0) n = 1;
      if (n > rest.size()) n = rest.size();
      std::string line = rest.substr(0, n);
      while (!line.empty() && line.back() == ' ' && n < rest.size()) line.pop_back();
      HPDF_REAL line_width = HPDF_Page_TextWidth(page, line.c_str());
      HPDF_REAL left = HPDF_REAL(x_);
      // Alignment works from x_ over the full wrap width. With a wrap of 500 and a line of 200,
      // right moves it by 300 and center by 150.
      if (alignment_ == right) left += wrap - line_width;
      else if (alignment_ == center) left += (wrap - line_width) / 2;
      if (HPDF_Page_TextOut(page, left, HPDF_REAL(line_y), line.c_str()) != HPDF_OK) {
        ok = false;
        break;
      }
      rest.erase(0, n);
      while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      if (!rest.empty()) line_y -= size_ + 1;
    } while (!rest.empty());
    if (end >= text.size()) break;
    start = end + 1;
    line_y -= size_ + 1;
  }
  if (!ok) reportError();
  // Called even after a failed drawing step, since a page left in text mode would refuse later
  // rules and images.
  if (HPDF_Page_EndText(page) != HPDF_OK) reportError();
}

PDF& PDF::addText(StringView text) {
  if (document_ == nullptr || page_ == nullptr) return *this;
  std::string encoded = to_winansi(text);
  if (auto font = static_cast<HPDF_Font>(currentFont())) {
    drawText(font, encoded);
    // The cursor moves by the whole text's width, wrapped or not.
    HPDF_TextWidth width =
        HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(encoded.data()), HPDF_UINT(encoded.size()));
    // Font widths are in thousandths of the font size: 2500 at size 12 is 30 points. The cast
    // drops the fraction, as the cursor holds whole points.
    x_ += static_cast<int>(HPDF_REAL(width.width) * HPDF_REAL(size_) / 1000);
  } else {
    reportError();
  }
  HPDF_ResetError(doc_of(document_));
  return *this;
}

PDF& PDF::addCenteredText(StringView text) {
  // Centring is worked out from x_, so it has to start at the margin. Afterwards the alignment is
  // left, whatever it was before, and y_ has not moved.
  x_ = margin_;
  alignment_ = center;
  addText(text);
  alignment_ = left;
  return *this;
}

PDF& PDF::addRule() {
  if (document_ != nullptr && page_ != nullptr) {
    HPDF_Page page = page_of(page_);
    const HPDF_REAL grey = HPDF_REAL(230) / 255;
    // Puts the rule at about half the height of a text line: 5 points above the baseline at size
    // 12.
    HPDF_REAL height = HPDF_REAL(y_ + size_ / 2 - 1);
    if (HPDF_Page_SetLineWidth(page, 1) != HPDF_OK || HPDF_Page_SetRGBStroke(page, grey, grey, grey) != HPDF_OK ||
        HPDF_Page_MoveTo(page, HPDF_REAL(margin_), height) != HPDF_OK ||
        HPDF_Page_LineTo(page, HPDF_REAL(page_width - margin_), height) != HPDF_OK ||
        HPDF_Page_Stroke(page) != HPDF_OK) {
      reportError();
    }
  }
  // The cursor moves on even when nothing could be drawn, so the layout below stays the same.
  return newLine();
}

PDF& PDF::addImage(const std::string& path, int width, int height) {
  if (document_ == nullptr || page_ == nullptr) return *this;
  std::string data;
  // Cleared first so that an older errno is not logged as the cause; if read_file fails without
  // setting it, ENOENT stands in.
  errno = 0;
  if (!filesystem::read_file(path, data)) {
    int error = errno != 0 ? errno : ENOENT;
    LOG("Error: ", -error, " Unable to open image '", path, "': ", std::strerror(error));
    return *this;
  }
  PPMImage image;
  if (!parse_ppm(data, image)) {
    LOG("Error: ", -EINVAL, " Invalid PPM image '", path, "'");
    return *this;
  }
  HPDF_Doc doc = doc_of(document_);
  HPDF_Image loaded = HPDF_LoadRawImageFromMem(doc, image.rgb.data(), image.width, image.height, HPDF_CS_DEVICE_RGB, 8);
  if (loaded == nullptr) {
    reportError();
    return *this;
  }
  // libharu places an image by its lower left corner. Three quarters of the height go below y_ and
  // one quarter above: at 44 high, from y_ - 33 to y_ + 11. The cursor does not move.
  HPDF_REAL bottom = HPDF_REAL(static_cast<int>(y_ - 0.75 * height));
  if (HPDF_Page_DrawImage(page_of(page_), loaded, HPDF_REAL(x_), bottom, HPDF_REAL(width), HPDF_REAL(height)) !=
      HPDF_OK) {
    reportError();
  }
  return *this;
}

// Leaves size 12, black and left alignment whatever was set before, so callers of newPage must set
// their own values again.
PDF& PDF::addLetterhead() {
  addImage(device::path(logo_path), 50, 44);
  alignment_ = right;
  color_ = 0x323232;
  size_ = 10;
  // newLine also takes x_ back to the margin, from which right alignment is measured. Four lines
  // at size 10 take 44 points, and the 39 below make 83 in all.
  for (const char* line : letterhead_lines) addText(line).newLine();
  x_ = margin_;
  alignment_ = left;
  y_ -= 39;
  color_ = 0;
  size_ = 12;
  return *this;
}

PDF& PDF::newPage() {
  if (document_ == nullptr) return *this;
  HPDF_Doc doc = doc_of(document_);
  HPDF_Page page = HPDF_AddPage(doc);
  if (page == nullptr || HPDF_Page_SetWidth(page, page_width) != HPDF_OK ||
      HPDF_Page_SetHeight(page, page_height) != HPDF_OK) {
    reportError();
    // A page whose size could not be set is still used. Without a page, page_ and the cursor stay
    // as they were.
    if (page == nullptr) return *this;
  }
  page_ = page;
  x_ = margin_;
  // Set before the letterhead, which draws from the cursor and leaves it where the page's content
  // begins.
  y_ = page_height - top_margin_;
  return addLetterhead();
}
