#pragma once
// The server-side element builder with which nodes, fields and IOs render
// themselves for the browser. A render operation receives an element by
// reference, appends children, sets their classes and attributes, and returns
// the element it created, so calls chain. The tree lives for one request:
// built, written once, destroyed.
//
// Escaping. Values that users write (labels, details, texts of string IOs)
// end up in pages, so element texts and attribute values are escaped when
// written: & < > " ' become &amp; &lt; &gt; &quot; &apos;. Trusted markup (the
// page skeleton's scripts, markup built by our own code) goes through the one
// raw call, setRawText, and is written unchanged. Attribute and tag names are
// chosen by code and written as they are.
//
// Fragments. An element tree that is to become another element's attribute
// value (a list template in "data-attr") is written with write(out, "\"") and
// stored with setAttribute: the attribute escaping encodes it once more, and
// the browser reads back exactly the fragment. Writing it with the quote
// "&quot;" and then storing it would encode it twice.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "std/StringView.h"
#include "std/x2x.h"

class Node;

class HTML {
 public:
  // In the order they were first set, which is the order they are written in.
  // An element holds a handful: a search through them costs less than a hash
  // table's allocations, and pages build thousands of elements.
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  explicit HTML(StringView tag = "div");
  // A deep copy: tag, text, attributes and children; the copy is a new top.
  HTML(const HTML& other);
  // Replaces this element's content with a deep copy; its parent link stays.
  HTML& operator=(const HTML& other);
  ~HTML();

  // --- navigation -------------------------------------------------------------
  HTML& addChild(StringView tag);
  // The parent, or this element at the top.
  HTML& parent();
  HTML& top();
  // Raises std::out_of_range past the last child.
  HTML& child(std::size_t index);
  const HTML& child(std::size_t index) const;
  std::size_t childCount() const { return children_.size(); }
  // The document's head: the top's recorded head, else a new "head" child of
  // this element, recorded on the top.
  HTML& head();

  const std::string& tag() const { return tag_; }
  const std::string& text() const { return text_; }
  const Attributes& attributes() const { return attributes_; }
  // The value of an attribute, or null.
  const std::string* attribute(StringView name) const;

  // --- content ----------------------------------------------------------------
  // The text after the opening tag, escaped when written.
  HTML& setText(StringView text);
  // Trusted markup, written unchanged. Never pass it text from outside.
  HTML& setRawText(StringView markup);

  // The value's plain text (x2x::to_string): booleans "true"/"false", numbers
  // in their shortest form, texts as they are. Replaces an earlier value.
  template <typename T>
  HTML& setAttribute(StringView name, const T& value) {
    if constexpr (std::is_convertible_v<const T&, StringView>) {
      return setAttributeText(name, StringView(value).str());
    } else {
      std::string text;
      x2x::to_string(value, text);
      return setAttributeText(name, std::move(text));
    }
  }
  // A text made for the attribute is moved in rather than copied.
  HTML& setAttribute(StringView name, std::string&& value) { return setAttributeText(name, std::move(value)); }
  // Leaves the attribute out of the element; nothing when it is not set.
  HTML& removeAttribute(StringView name);
  // Appends a blank and the name to "class".
  HTML& addClass(StringView name);
  // Sets "on" + event to the script; the writer's escaping keeps the
  // apostrophes of the script inside the apostrophe-quoted page.
  HTML& setEventAttribute(StringView event, StringView script);

  // --- element operations: each appends one child and returns it ---------------
  HTML& addDiv(StringView classes);
  HTML& addSpan(StringView classes);
  HTML& addRow(StringView classes);     // class "row " + classes
  HTML& addColumn(StringView classes);  // class "column " + classes
  HTML& addLabel(StringView classes, StringView text);
  HTML& addLegend(StringView classes, StringView text);
  HTML& addFieldset(StringView classes);
  // With a "legend" (empty class) holding the text; returns the fieldset.
  HTML& addFieldset(StringView classes, StringView legend);
  HTML& addHr();
  HTML& addBr();
  HTML& addIcon(StringView icon);
  // A "details" with a "summary" holding the text, an icon and a label, or a
  // copy of an element; each returns the details.
  HTML& addSection(StringView classes, StringView summary);
  HTML& addSection(StringView classes, StringView label, StringView icon);
  HTML& addSection(StringView classes, const HTML& summaryContent);
  HTML& addCallout(StringView classes, StringView text, StringView icon);

  // --- nodes (formats/HTMLPage.cpp) ----------------------------------------------
  // A node's preview is its compact element; its form group shows it with a
  // label. Each of these returns this element. Null nodes are skipped.
  using NodeList = std::vector<const Node*>;
  using NodeCallbacks = std::vector<std::pair<const Node*, std::function<void(HTML&)>>>;
  using NodeClasses = std::vector<std::pair<const Node*, std::string>>;
  // Form groups where a label is given, previews where it is not.
  using NodeLabels = std::vector<std::pair<const Node*, std::optional<std::string>>>;
  HTML& addPreview(const Node& node);
  HTML& addFormGroup(const Node& node, StringView label);
  HTML& addPreviews(const NodeList& nodes);
  // Each function receives the element the node's preview returned; an empty
  // function raises std::bad_function_call.
  HTML& addPreviews(const NodeCallbacks& nodes);
  HTML& addPreviews(const NodeClasses& nodes);
  HTML& addFormGroups(const NodeLabels& nodes);
  HTML& addFormGroups(const NodeLabels& nodes, StringView classes);
  // Each appends one child holding the nodes and returns it.
  HTML& addFieldset(StringView legend, StringView style, const NodeLabels& nodes);
  HTML& addRow(const NodeList& nodes);
  HTML& addColumn(const NodeList& nodes);

  // Called on a fresh "html" element while the root stands: the page's head
  // (title, metadata, the browser application's scripts) and body. Returns
  // the "main" element into which a node renders its page.
  HTML& initPage();

  // --- writing ----------------------------------------------------------------
  bool isVoidElement() const;
  void writeAttributes(std::string& out, StringView quote) const;
  void writeOpen(std::string& out, StringView quote) const;
  void writeVoid(std::string& out, StringView quote) const;
  void writeClose(std::string& out) const;
  void writeElement(std::string& out, StringView quote) const;
  // The void form ("<br />") for a void tag with no text and no children.
  void write(std::string& out, StringView quote) const;
  // Replaces out with "<!DOCTYPE html>\n", the element with apostrophe quotes,
  // and "\r\n".
  void writeDocument(std::string& out) const;

 private:
  HTML& setAttributeText(StringView name, std::string value);
  HTML& addClassed(StringView tag, std::string classes);
  bool writesVoid() const { return text_.empty() && children_.empty() && isVoidElement(); }
  bool contains(const HTML* element) const;
  std::string* findAttribute(StringView name);
  // Copies other's content below this element; returns the copy of `head`
  // when it lies in other's subtree.
  HTML* copyContent(const HTML& other, const HTML* head);

  std::string tag_;
  std::string text_;
  bool rawText_ = false;
  Attributes attributes_;
  std::vector<std::unique_ptr<HTML>> children_;
  HTML* parent_ = nullptr;
  HTML* head_ = nullptr;  // on the top element only
};
