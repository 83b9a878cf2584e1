/*
 * Appends Markdown pieces to a Document and returns that same Document, so calls can be nested or
 * chained. The level held by the document is the only state the functions here read back:
 * heading() writes at it, and enterSection() and leaveSection() move it by one between 1 and 6.
 * Text goes in exactly as passed, between the marks.
 */
#include "formats/markdown.h"

namespace markdown {
namespace {

// Level 1 takes entry 0 and level 6 entry 5, so level 3 gives "### ". Any other level, 0 included,
// falls back to "# " instead of indexing outside the table.
const char* prefix(std::uint16_t level) {
  static const char* const prefixes[] = {"# ", "## ", "### ", "#### ", "##### ", "###### "};
  return level >= 1 && level <= 6 ? prefixes[level - 1] : prefixes[0];
}

Document& headingAt(Document& doc, std::uint16_t level, StringView text) {
  return doc.append(prefix(level)).append(text).append("\n\n");
}

}  // namespace

Document& heading(Document& doc, StringView text) { return headingAt(doc, doc.level(), text); }
Document& heading1(Document& doc, StringView text) { return headingAt(doc, 1, text); }
Document& heading2(Document& doc, StringView text) { return headingAt(doc, 2, text); }
Document& heading3(Document& doc, StringView text) { return headingAt(doc, 3, text); }
Document& heading4(Document& doc, StringView text) { return headingAt(doc, 4, text); }
Document& heading5(Document& doc, StringView text) { return headingAt(doc, 5, text); }
Document& heading6(Document& doc, StringView text) { return headingAt(doc, 6, text); }

Document& enterSection(Document& doc) {
  // Markdown has six heading levels, so a section entered at level 6 stays at 6.
  if (doc.level() < 6) doc.setLevel(doc.level() + 1);
  return doc;
}

Document& leaveSection(Document& doc) {
  if (doc.level() > 1) doc.setLevel(doc.level() - 1);
  return doc;
}

Document& wrap(Document& doc, StringView prefix, StringView text, StringView suffix) {
  return doc.append(prefix).append(text).append(suffix);
}

Document& text(Document& doc, StringView text) { return doc.append(text); }
Document& bold(Document& doc, StringView text) { return wrap(doc, "**", text, "**"); }
Document& italic(Document& doc, StringView text) { return wrap(doc, "*", text, "*"); }
Document& strikethrough(Document& doc, StringView text) { return wrap(doc, "~~", text, "~~"); }
Document& code(Document& doc, StringView text) { return wrap(doc, "`", text, "`"); }

Document& link(Document& doc, StringView text, StringView target) {
  // For the text "a" and the target "b" this appends [a](b).
  return wrap(doc, "[", text, "]").append("(").append(target).append(")");
}

Document& newline(Document& doc) { return doc.append("\n"); }
Document& paragraph(Document& doc) { return doc.append("\n\n"); }
Document& rule(Document& doc) { return doc.append("\n---\n\n"); }
Document& listItem(Document& doc, StringView text) { return doc.append("- ").append(text); }
Document& quote(Document& doc, StringView text) { return wrap(doc, "> ", text, "\n\n"); }

Document& codeBlockBegin(Document& doc, StringView language) { return doc.append("```").append(language).append("\n"); }
Document& codeBlockEnd(Document& doc) { return doc.append("```\n\n"); }

Document& codeBlock(Document& doc, StringView code, StringView language) {
  // Runs from the inside out: opening fence, code, closing fence. The closing fence directly
  // follows the code, so the code brings its own last line feed.
  return codeBlockEnd(codeBlockBegin(doc, language).append(code));
}

Document& clear(Document& doc) {
  doc.str().clear();
  return doc;
}

}  // namespace markdown
