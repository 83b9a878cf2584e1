/*
 * Builds reports with PDF, saves them below the test's device root and reads them back with
 * pdfinfo, pdftotext, pdffonts and pdfimages, so the checks rest on the saved file as well as on
 * the object's own getters. A test notes cursor positions while it adds text, calls save() and
 * then compares them with the word boxes that words_of() parses from the file. The tools read the
 * file from disk, so save() has to succeed before any of them runs. The numbers share one layout:
 * margins of 50 points and a line step of the font size plus one.
 */
#include "formats/PDF.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "std/command.h"
#include "std/device.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

// Helvetica's descender, as the PDF readers place a word's box below its
// baseline.
constexpr double descent = 0.207;

// One word of the saved page, as pdftotext places it (origin top left).
struct Word {
  std::string text;
  // These y values grow downwards, so y_max is the lower edge of the box, while the PDF cursor
  // counts upwards. On a page 842 points high, a word of size 12 with y_max 100 has its baseline
  // at 842 - 100 + 0.207 * 12, about 744.5.
  double x_min, y_min, x_max, y_max;
  // The baseline in PDF points from the bottom of the page.
  double baseline(int size) const { return PDF::page_height - y_max + descent * size; }
};

// Returns the words in the order pdftotext prints them, and an empty vector when its output holds
// no word element. Callers therefore assert on find() before they use a word.
std::vector<Word> words_of(const std::string& path) {
  std::string html = Command("pdftotext -bbox").quotedArg(path).arg("-").output();
  std::vector<Word> words;
  // Static, so the pattern is compiled once for all calls. The text group ends at the next '<' and
  // is taken as it stands in the HTML, without decoding entities.
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it) {
    const std::smatch& m = *it;
    // The text is the last group of the pattern but the first member of Word, hence m[5] ahead of
    // m[1] to m[4].
    words.push_back({m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return words;
}

// Exact match on the whole word, the first one wins, null if there is none. The pointer leads into
// the given vector, which must stay alive and unchanged while it is used.
const Word* find(const std::vector<Word>& words, const std::string& text) {
  for (const Word& w : words) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

// Error output is merged in, so a check that prints the result also shows why pdfinfo failed.
std::string info_of(const std::string& path) { return Command("pdfinfo").quotedArg(path).arg("2>&1").output(); }

class PDFTest : public ::testing::Test {
 protected:
  test::DeviceRoot root;
  // Initialised from root, so it must stay declared after it.
  std::string file = root.path("/root/report.pdf");
};

// A small binary PPM of one colour.
std::string ppm(int width, int height) {
  // The comment line is legal in a PPM header, and a reader has to skip it to find the size.
  std::string data = "P6\n# logo\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // Three bytes per pixel, so 20 by 10 gives 600. None of them may be zero: the literal is
  // appended as a C string and would end there.
  for (int i = 0; i < width * height; ++i) data += "\x20\x40\xC0";
  return data;
}

TEST_F(PDFTest, NewDocumentHasTitleAndCursorBelowIt) {
  // Declared ahead of the document, so that messages from its construction are caught too.
  test::CapturedOutput output;
  PDF pdf("Test Report");
  EXPECT_EQ(pdf.x(), 50);
  EXPECT_EQ(pdf.fontSize(), 12);
  EXPECT_EQ(pdf.alignment(), PDF::left);
  EXPECT_EQ(pdf.color(), 0u);
  // Taken before any text is added: this is the baseline the first line is expected on.
  const int line = pdf.y();
  pdf.addText("Device: QVA-1").newLine();
  pdf.addText("Serial: 1234").newLine();
  ASSERT_TRUE(pdf.save(file));

  // pdfinfo pads its field names to a fixed column, so the runs of spaces below are part of the
  // match.
  std::string info = info_of(file);
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  for (const char* field : {"Title:           Test Report", "Subject:         Test Report", "Author:          QVA",
                            "Creator:         QVA", "Producer:        QVA", "CreationDate:"}) {
    EXPECT_NE(info.find(field), std::string::npos) << field;
  }

  std::string text = Command("pdftotext -layout").quotedArg(file).arg("-").output();
  EXPECT_NE(text.find("Test Report"), std::string::npos) << text;
  EXPECT_NE(text.find("Device: QVA-1"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial: 1234"), std::string::npos) << text;

  std::vector<Word> words = words_of(file);
  const Word* test = find(words, "Test");
  const Word* report = find(words, "Report");
  const Word* device = find(words, "Device:");
  const Word* serial = find(words, "Serial:");
  ASSERT_TRUE(test && report && device && serial);
  // Centred between the margins, which is the page's centre.
  EXPECT_NEAR((test->x_min + report->x_max) / 2, PDF::page_width / 2.0, 0.5);
  EXPECT_NEAR(device->x_min, 50, 0.5);
  EXPECT_NEAR(device->baseline(12), line, 0.5);
  // The title is set in size 22, and its baseline lies 36 points above the first text line. The
  // next check shows the step of a size 12 line, 12 + 1 = 13.
  EXPECT_NEAR(test->baseline(22) - device->baseline(12), 36, 0.5);
  EXPECT_NEAR(device->baseline(12) - serial->baseline(12), 13, 0.5);
  // Only the missing logo was reported.
  std::vector<std::string> messages = output.messages();
  ASSERT_EQ(messages.size(), 1u);
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test. The rest of the message holds a path that depends on the device root.
  EXPECT_EQ(messages[0].rfind("Error: -2 Unable to open image '", 0), 0u) << messages[0];
}

TEST_F(PDFTest, LetterheadLogoIsDrawnWhenPresent) {
  // The logo has to exist before the document is constructed, because the letterhead takes it from
  // there.
  root.write("/root/web/corvane.ppm", ppm(20, 10));
  test::CapturedOutput output;
  {
    PDF pdf("Report");
    ASSERT_TRUE(pdf.save(file));
  }
  EXPECT_TRUE(output.messages().empty());
  std::string images = Command("pdfimages -list").quotedArg(file).output();
  // Header lines, then one image of 20 by 10 RGB samples.
  EXPECT_NE(images.find("   20    10  rgb     3   8"), std::string::npos) << images;
  std::vector<Word> words = words_of(file);
  const Word* name = find(words, "Instruments");
  ASSERT_TRUE(name);
  EXPECT_NEAR(name->x_max, PDF::page_width - 50, 0.5);  // right-aligned to the right margin
}

TEST_F(PDFTest, BrokenImagesAreReportedAndTheReportStillWritten) {
  // The header promises 20 * 10 * 3 = 600 bytes of samples, but only five follow.
  root.write("/root/web/corvane.ppm", "P6\n20 10\n255\nshort");
  test::CapturedOutput output;
  PDF pdf("Report");
  pdf.addImage(root.path("/root/missing.ppm"), 10, 10);
  pdf.addText("still here");
  ASSERT_TRUE(pdf.save(file));
  std::vector<std::string> messages = output.messages();
  ASSERT_EQ(messages.size(), 2u);
  // The letterhead's logo is handled before addImage() is called, so its message comes first.
  EXPECT_EQ(messages[0].rfind("Error: -22 Invalid PPM image '", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1].rfind("Error: -2 Unable to open image '", 0), 0u) << messages[1];
  EXPECT_NE(Command("pdftotext").quotedArg(file).arg("-").output().find("still here"), std::string::npos);
}

TEST_F(PDFTest, ColumnsAndTextOnOneLine) {
  PDF pdf("Columns");
  const int line = pdf.y();
  // A negative column counts from the right margin: 595 - 50 - 100 = 445. Zero and positive ones
  // count from the left margin: 50 + 120 = 170.
  EXPECT_EQ(pdf.setColumn(-100).x(), 445);
  EXPECT_EQ(pdf.setColumn(0).x(), 50);
  EXPECT_EQ(pdf.setColumn(120).x(), 170);

  pdf.setColumn(0).addText("Module ");
  // The trailing space of "Module " is part of the advance, so the visible word must end short of
  // this position.
  const int after_first = pdf.x();
  EXPECT_GT(after_first, 50);
  pdf.addText("Test");
  pdf.setColumn(-100).addText("PASS");
  EXPECT_EQ(pdf.y(), line);  // text never moves the baseline
  pdf.newLine();
  EXPECT_EQ(pdf.x(), 50);
  EXPECT_EQ(pdf.y(), line - 13);
  pdf.alignRight().addText("right");
  EXPECT_GT(pdf.x(), 50);  // x grows by the width whatever the alignment
  pdf.setAlignment(PDF::left).setFontSize(20).newLine();
  // The step follows the font size in force when newLine() is called: 20 + 1 = 21 after the 13 of
  // the line before.
  EXPECT_EQ(pdf.y(), line - 13 - 21);
  ASSERT_TRUE(pdf.save(file));

  std::vector<Word> words = words_of(file);
  const Word* module = find(words, "Module");
  const Word* test = find(words, "Test");
  const Word* pass = find(words, "PASS");
  const Word* right = find(words, "right");
  ASSERT_TRUE(module && test && pass && right);
  EXPECT_LT(module->x_max, after_first);
  // after_first is a whole number of points, hence the wider tolerance.
  EXPECT_NEAR(test->x_min, after_first, 1);
  EXPECT_NEAR(test->baseline(12), module->baseline(12), 0.01);
  EXPECT_NEAR(pass->x_min, 445, 0.5);
  EXPECT_NEAR(right->x_max, PDF::page_width - 50, 0.5);
}

TEST_F(PDFTest, LongTitleIsDrawnInFullAndCutInTheInformation) {
  std::string title;
  // Each round adds ten characters, so the title has 99 once the last space is removed. The digit
  // makes each word unique for find().
  for (int i = 0; i < 10; ++i) title += "Word" + std::to_string(i) + "xxxx ";
  title.pop_back();
  ASSERT_GE(title.size(), 90u);
  PDF pdf(title);
  EXPECT_EQ(pdf.title(), title);
  ASSERT_TRUE(pdf.save(file));

  std::string info = info_of(file);
  // The information keeps 63 characters: six whole words with their spaces, then "Wor". The line
  // end in the pattern matters, since an uncut title would match without it.
  EXPECT_NE(info.find("Title:           " + title.substr(0, 63) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Subject:         " + title.substr(0, 63) + "\n"), std::string::npos) << info;
  std::vector<Word> words = words_of(file);
  for (int i = 0; i < 10; ++i) {
    const Word* word = find(words, "Word" + std::to_string(i) + "xxxx");
    ASSERT_TRUE(word) << i;
    // Wrapped within the margins.
    EXPECT_GE(word->x_min, 50 - 0.5);
    EXPECT_LE(word->x_max, PDF::page_width - 50 + 0.5);
  }
  // Too wide for one line: the rest continues below.
  EXPECT_GT(find(words, "Word9xxxx")->y_min, find(words, "Word0xxxx")->y_max);
}

TEST_F(PDFTest, FontsRulesAndText) {
  PDF pdf("Fonts");
  // An unknown font name leaves the current font in place.
  pdf.setFont("NoSuchFont");
  EXPECT_EQ(pdf.font(), "Helvetica");
  pdf.setFont("Courier").addText("fixed").newLine();
  EXPECT_EQ(pdf.font(), "Courier");
  const int line = pdf.y();
  pdf.addRule();
  EXPECT_EQ(pdf.x(), 50);
  // A rule takes up a line like text does, 13 points at size 12, and returns x to the margin.
  EXPECT_EQ(pdf.y(), line - 13);
  pdf.setFont("Helvetica").setColor(0xC00000).addCenteredText("Müller – 5 €");
  // Centring holds for that one call and does not stay behind as the alignment.
  EXPECT_EQ(pdf.alignment(), PDF::left);
  ASSERT_TRUE(pdf.save(file));

  std::string fonts = Command("pdffonts").quotedArg(file).output();
  EXPECT_NE(fonts.find("Courier"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("NoSuchFont"), std::string::npos) << fonts;
  std::string text = Command("pdftotext").quotedArg(file).arg("-").output();
  // The umlaut, the dash and the euro sign lie outside ASCII, so this covers the way from UTF-8
  // input through the font's encoding and back.
  EXPECT_NE(text.find("Müller – 5 €"), std::string::npos) << text;
}

TEST_F(PDFTest, NewPageStartsBelowItsLetterhead) {
  PDF pdf("Pages");
  const int first = pdf.y();
  pdf.addText("one");
  pdf.newPage();
  // The text "one" had moved x to the right, and the new page puts it back at the margin.
  EXPECT_EQ(pdf.x(), 50);
  // The title's 36 points are on the first page only.
  EXPECT_EQ(pdf.y(), first + 36);
  pdf.addText("two");
  ASSERT_TRUE(pdf.save(file));
  EXPECT_NE(info_of(file).find("Pages:           2"), std::string::npos);
}

TEST_F(PDFTest, SaveFailureIsReported) {
  test::CapturedOutput output;
  PDF pdf("Report");
  // The parent folder does not exist, so the file cannot be created.
  EXPECT_FALSE(pdf.save(root.path("/root/no/such/folder/report.pdf")));
  EXPECT_TRUE(output.contains("Error: "));
  // The document stays usable.
  EXPECT_TRUE(pdf.save(file));
  // One page still: the failed save must not have added to the document.
  EXPECT_NE(info_of(file).find("Pages:           1"), std::string::npos) << info_of(file);
}

}  // namespace
