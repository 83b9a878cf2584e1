#pragma once
// The Markdown text builder through which vertices, nodes and IOs describe
// themselves and notifications link to nodes. A document owns the text and the
// current heading level (1 to 6); every operation appends one construct and
// returns the document, so calls nest. Fragments are appended unchanged: the
// text is Markdown for the browser's renderer, which escapes what it shows.

#include <cstdint>
#include <string>

#include "std/StringView.h"

namespace markdown {

class Document {
 public:
  Document() { text_.reserve(1024); }

  const std::string& str() const { return text_; }
  std::string& str() { return text_; }
  std::uint16_t level() const { return level_; }

  Document& append(StringView fragment) {
    text_.append(fragment.data(), fragment.size());
    return *this;
  }
  void setLevel(std::uint16_t level) { level_ = level; }

 private:
  std::string text_;
  std::uint16_t level_ = 1;
};

// At the current level ("# " to "###### "), then "\n\n".
Document& heading(Document& doc, StringView text);
Document& heading1(Document& doc, StringView text);
Document& heading2(Document& doc, StringView text);
Document& heading3(Document& doc, StringView text);
Document& heading4(Document& doc, StringView text);
Document& heading5(Document& doc, StringView text);
Document& heading6(Document& doc, StringView text);
// One level deeper (at most 6) / shallower (at least 1); nothing appended.
Document& enterSection(Document& doc);
Document& leaveSection(Document& doc);

Document& text(Document& doc, StringView text);
Document& bold(Document& doc, StringView text);
Document& italic(Document& doc, StringView text);
Document& strikethrough(Document& doc, StringView text);
Document& code(Document& doc, StringView text);
Document& link(Document& doc, StringView text, StringView target);
Document& newline(Document& doc);
Document& paragraph(Document& doc);
Document& rule(Document& doc);
// "- " and the text; the caller ends the item.
Document& listItem(Document& doc, StringView text);
Document& quote(Document& doc, StringView text);
Document& codeBlockBegin(Document& doc, StringView language);
Document& codeBlockEnd(Document& doc);
// The code goes in unchanged: code meant to end its last line carries the
// line feed itself.
Document& codeBlock(Document& doc, StringView code, StringView language);
Document& wrap(Document& doc, StringView prefix, StringView text, StringView suffix);
// Empties the text; the level stays.
Document& clear(Document& doc);

// A link to a node's page: its label and its URL.
template <typename Node>
Document& nodeLink(Document& doc, const Node& node) {
  return link(doc, node.getLabel(), node.getURL());
}

}  // namespace markdown
