/*
 * Compares the exact text that the Markdown writers leave in a Document. The writers return the
 * document they are given, so calls can be nested, and the inner one writes first. A document also
 * carries a section level that heading() turns into its number of marks.
 */
#include "formats/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using markdown::Document;

TEST(Markdown, HeadingsFollowTheSectionLevel) {
  Document doc;
  markdown::heading(doc, "Title");
  EXPECT_EQ(doc.str(), "# Title\n\n");

  const char* expected[] = {"## ", "### ", "#### ", "##### ", "###### ", "###### "};
  for (const char* prefix : expected) {
    // Clearing drops the text but keeps the level, so the prefixes grow from one round to the next
    // until they stop at six marks.
    markdown::clear(markdown::enterSection(doc));
    EXPECT_EQ(markdown::heading(doc, "x").str(), std::string(prefix) + "x\n\n");
  }
  // There are more leaves than enters here. The level stops at the top, so the next heading has
  // one mark.
  for (int i = 0; i < 8; ++i) markdown::leaveSection(doc);
  markdown::clear(doc);
  EXPECT_EQ(markdown::heading(doc, "x").str(), "# x\n\n");

  // Fixed levels neither use nor change the current one.
  markdown::clear(markdown::enterSection(doc));
  markdown::heading4(doc, "four");
  markdown::heading(doc, "two");
  EXPECT_EQ(doc.str(), "#### four\n\n## two\n\n");
}

template <typename Write>
std::string written(Write write) {
  Document doc;
  write(doc);
  return doc.str();
}

TEST(Markdown, InlineConstructs) {
  using namespace markdown;
  EXPECT_EQ(written([](Document& d) { link(d, "a", "/io/x"); }), "[a](/io/x)");
  EXPECT_EQ(written([](Document& d) { bold(d, "b"); }), "**b**");
  EXPECT_EQ(written([](Document& d) { italic(d, "i"); }), "*i*");
  EXPECT_EQ(written([](Document& d) { strikethrough(d, "s"); }), "~~s~~");
  EXPECT_EQ(written([](Document& d) { code(d, "c"); }), "`c`");
  EXPECT_EQ(written([](Document& d) { quote(d, "q"); }), "> q\n\n");
  EXPECT_EQ(written([](Document& d) { rule(d); }), "\n---\n\n");
  EXPECT_EQ(written([](Document& d) { paragraph(newline(d)); }), "\n\n\n");
  // Items bring no line break of their own; a caller who wants one item per line has to add it.
  EXPECT_EQ(written([](Document& d) { listItem(listItem(d, "a"), "b"); }), "- a- b");
  EXPECT_EQ(written([](Document& d) { wrap(text(d, "0"), "<", "t", ">"); }), "0<t>");
}

TEST(Markdown, CodeBlocks) {
  Document doc;
  // The closing fence follows the text directly, so the text must end with a line break for the
  // fence to get its own line.
  markdown::codeBlock(doc, "x = 1\n", "python");
  EXPECT_EQ(doc.str(), "```python\nx = 1\n```\n\n");
  markdown::clear(doc);
  markdown::codeBlock(doc, "y", "");
  EXPECT_EQ(doc.str(), "```\ny```\n\n");
  markdown::clear(doc);
  markdown::text(markdown::codeBlockBegin(doc, "python"), "sym * 2\n");
  markdown::codeBlockEnd(doc);
  EXPECT_EQ(doc.str(), "```python\nsym * 2\n```\n\n");
}

// Has just the two getters, which shows that nodeLink asks nothing else of the type it is given.
struct FakeNode {
  std::string getLabel() const { return "Beam Current"; }
  std::string getURL() const { return "http://10.0.0.2/io/beam"; }
};

TEST(Markdown, NodeLink) {
  Document doc;
  markdown::nodeLink(doc, FakeNode());
  EXPECT_EQ(doc.str(), "[Beam Current](http://10.0.0.2/io/beam)");
}

}  // namespace
