/*
 * Builds a tree of HTML elements in memory and writes it out as markup. An element owns its
 * children through unique pointers and knows its parent by a raw one, so a reference to a child
 * stays valid while siblings are added. addChild appends and returns the new child, as do the
 * helpers built on it, while the setters return the element itself for chaining. The top element
 * holds head_, through which the whole tree shares one head. Output recurses through write,
 * escaping attribute values and any text not set as raw.
 */
#include "formats/HTML.h"

#include "formats/markup_escape.h"

#include <algorithm>
#include <stdexcept>

// Escaping twice changes the text again: an & becomes &amp; and then &amp;amp;. Both kinds of
// quote are replaced too, so the result fits an attribute value written with either.
void markup_escape(StringView text, std::string& out) {
  // Runs without a special character go out in one append: pages are mostly
  // plain text, and a character at a time was the bulk of writing one.
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* at = run; at != end; ++at) {
    StringView entity;
    switch (*at) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      // This continue belongs to the for loop and skips the flush below, so the run keeps growing.
      // For a<b, the run a goes out at the <, then the entity, and b after the loop.
      default: continue;
    }
    out.append(run, static_cast<std::size_t>(at - run));
    out.append(entity.data(), entity.size());
    run = at + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

namespace {

void append_escaped(std::string& out, StringView text) { markup_escape(text, out); }

const char* const summary_classes = "row gaps align-center bp5-icon-chevron-right";

}  // namespace

HTML::HTML(StringView tag) : tag_(tag.str()) {}

// The copy is a top element of its own, wherever other stands in its tree. Only the top of that
// tree knows the head, so it is looked up first; head_ ends as null when no element below other is
// the head.
HTML::HTML(const HTML& other) {
  const HTML* top = &other;
  while (top->parent_) top = top->parent_;
  head_ = copyContent(other, top->head_);
}

// Replaces tag, text, attributes and children but keeps the place under the parent. References to
// former descendants dangle afterwards.
HTML& HTML::operator=(const HTML& other) {
  if (this == &other) return *this;
  HTML copy(other);  // other may lie inside this subtree
  HTML& t = top();
  // The head may be among the descendants about to be destroyed, so the top forgets it before
  // children_ is cleared. If this element is itself the head, it lives on and the pointer stays.
  if (t.head_ && t.head_ != this && contains(t.head_)) t.head_ = nullptr;
  children_.clear();
  attributes_.clear();
  HTML* head = copyContent(copy, copy.head_);
  // Below a parent, a head inside the copied content is not recorded; head_ has a meaning on the
  // top element only.
  if (!parent_) head_ = head;
  return *this;
}

HTML::~HTML() = default;

// Copies recursively and returns the counterpart of head if that lies below other, otherwise null.
// Children are appended, so the target must have none yet.
HTML* HTML::copyContent(const HTML& other, const HTML* head) {
  tag_ = other.tag_;
  text_ = other.text_;
  rawText_ = other.rawText_;
  attributes_ = other.attributes_;
  HTML* mapped = nullptr;
  children_.reserve(other.children_.size());
  for (const auto& source : other.children_) {
    auto copy = std::make_unique<HTML>(StringView(source->tag_));
    copy->parent_ = this;
    HTML* found = copy->copyContent(*source, head);
    // The comparison is made on the source element, but the pointer passed up is that of its copy,
    // since the new tree must not refer to the old one.
    if (source.get() == head) found = copy.get();
    if (found) mapped = found;
    children_.push_back(std::move(copy));
  }
  return mapped;
}

// The walk starts at the element itself, so an element contains itself; null is contained in
// nothing.
bool HTML::contains(const HTML* element) const {
  for (const HTML* e = element; e; e = e->parent_)
    if (e == this) return true;
  return false;
}

HTML& HTML::addChild(StringView tag) {
  children_.push_back(std::make_unique<HTML>(tag));
  children_.back()->parent_ = this;
  return *children_.back();
}

// The top element returns itself, so a chain of calls never meets null. A loop towards the top has
// to test parent_, as top() does.
HTML& HTML::parent() { return parent_ ? *parent_ : *this; }

HTML& HTML::top() {
  HTML* e = this;
  while (e->parent_) e = e->parent_;
  return *e;
}

HTML& HTML::child(std::size_t index) {
  if (index >= children_.size()) throw std::out_of_range("HTML::child");
  return *children_[index];
}

const HTML& HTML::child(std::size_t index) const { return const_cast<HTML*>(this)->child(index); }

// The first call makes the head as a child of the element it is called on and records it at the
// top; later calls from anywhere in the tree return that one.
HTML& HTML::head() {
  HTML& t = top();
  if (t.head_) return *t.head_;
  HTML& made = addChild("head");
  t.head_ = &made;
  return made;
}

std::string* HTML::findAttribute(StringView name) {
  for (auto& [key, value] : attributes_)
    if (StringView(key) == name) return &value;
  return nullptr;
}

const std::string* HTML::attribute(StringView name) const { return const_cast<HTML*>(this)->findAttribute(name); }

HTML& HTML::setText(StringView text) {
  text_ = text.str();
  rawText_ = false;
  return *this;
}

// Shares text_ with setText, so the later of the two calls wins. The markup is written as given,
// and the caller answers for its form.
HTML& HTML::setRawText(StringView markup) {
  text_ = markup.str();
  rawText_ = true;
  return *this;
}

// Setting a name again replaces the value in place, so attributes are written in the order in
// which they were first set.
HTML& HTML::setAttributeText(StringView name, std::string value) {
  if (std::string* found = findAttribute(name))
    *found = std::move(value);
  else
    attributes_.emplace_back(name.str(), std::move(value));
  return *this;
}

HTML& HTML::removeAttribute(StringView name) {
  const auto it = std::find_if(attributes_.begin(), attributes_.end(),
                               [name](const auto& attribute) { return StringView(attribute.first) == name; });
  if (it != attributes_.end()) attributes_.erase(it);
  return *this;
}

// The blank goes in front even of a first class: adding a and then b to a bare element gives " a
// b", which browsers split at the blanks. Duplicates are not looked for.
HTML& HTML::addClass(StringView name) {
  std::string* found = findAttribute("class");
  std::string& value = found ? *found : attributes_.emplace_back("class", std::string()).second;
  value.push_back(' ');
  value.append(name.data(), name.size());
  return *this;
}

HTML& HTML::setEventAttribute(StringView event, StringView script) {
  return setAttributeText("on" + event.str(), script.str());
}

HTML& HTML::addClassed(StringView tag, std::string classes) {
  return addChild(tag).setAttributeText("class", std::move(classes));
}

HTML& HTML::addDiv(StringView classes) { return addClassed("div", classes.str()); }
HTML& HTML::addSpan(StringView classes) { return addClassed("span", classes.str()); }
HTML& HTML::addRow(StringView classes) { return addClassed("div", "row " + classes.str()); }
HTML& HTML::addColumn(StringView classes) { return addClassed("div", "column " + classes.str()); }
HTML& HTML::addLabel(StringView classes, StringView text) { return addClassed("label", classes.str()).setText(text); }
HTML& HTML::addLegend(StringView classes, StringView text) { return addClassed("legend", classes.str()).setText(text); }
HTML& HTML::addFieldset(StringView classes) { return addClassed("fieldset", classes.str()); }

HTML& HTML::addFieldset(StringView classes, StringView legend) {
  HTML& fieldset = addFieldset(classes);
  fieldset.addLegend("", legend);
  return fieldset;
}

HTML& HTML::addHr() { return addChild("hr"); }
HTML& HTML::addBr() { return addChild("br"); }

HTML& HTML::addIcon(StringView icon) { return addClassed("span", "pointer-none bp5-icon bp5-icon-" + icon.str()); }

HTML& HTML::addSection(StringView classes, StringView summary) {
  HTML& details = addClassed("details", classes.str());
  details.addClassed("summary", summary_classes).setText(summary);
  return details;
}

HTML& HTML::addSection(StringView classes, StringView label, StringView icon) {
  HTML& details = addClassed("details", classes.str());
  HTML& summary = details.addClassed("summary", summary_classes);
  summary.addIcon(icon);
  summary.addLabel("pointer-none", label);
  return details;
}

HTML& HTML::addSection(StringView classes, const HTML& summaryContent) {
  HTML copy(summaryContent);  // the content may lie inside this tree
  // If the content were this element or one of its ancestors, the new details element would become
  // part of what is being copied, hence the copy above comes first.
  HTML& details = addClassed("details", classes.str());
  HTML& summary = details.addClassed("summary", summary_classes);
  HTML& child = summary.addChild(copy.tag_);
  child.copyContent(copy, nullptr);
  return details;
}

HTML& HTML::addCallout(StringView classes, StringView text, StringView icon) {
  HTML& callout = addClassed("div", "bp5-callout " + classes.str());
  if (!icon.empty()) callout.addClass("bp5-icon-" + icon.str());
  if (!text.empty()) callout.setText(text);
  return callout;
}

// The comparison is case-sensitive, so tags must be given in lower case to be recognised.
bool HTML::isVoidElement() const {
  static const char* const tags[] = {"br",  "hr",   "img",   "input",  "link",  "meta", "area",
                                     "base", "col", "embed", "source", "track", "wbr"};
  for (const char* tag : tags)
    if (tag_ == tag) return true;
  return false;
}

void HTML::writeAttributes(std::string& out, StringView quote) const {
  for (const auto& [name, value] : attributes_) {
    out.push_back(' ');
    out.append(name);
    out.push_back('=');
    out.append(quote.data(), quote.size());
    append_escaped(out, value);
    out.append(quote.data(), quote.size());
  }
}

void HTML::writeOpen(std::string& out, StringView quote) const {
  out.push_back('<');
  out.append(tag_);
  writeAttributes(out, quote);
  out.push_back('>');
}

void HTML::writeVoid(std::string& out, StringView quote) const {
  out.push_back('<');
  out.append(tag_);
  writeAttributes(out, quote);
  out.append(" />");
}

void HTML::writeClose(std::string& out) const {
  out.append("</");
  out.append(tag_);
  out.push_back('>');
}

// An element's own text comes before its children. Text that belongs between or after them needs a
// child element of its own.
void HTML::writeElement(std::string& out, StringView quote) const {
  writeOpen(out, quote);
  if (rawText_)
    out.append(text_);
  else
    append_escaped(out, text_);
  for (const auto& child : children_) child->write(out, quote);
  writeClose(out);
}

void HTML::write(std::string& out, StringView quote) const {
  // The void form writes attributes only; text and children of such an element do not appear in
  // the output.
  if (writesVoid())
    writeVoid(out, quote);
  else
    writeElement(out, quote);
}

void HTML::writeDocument(std::string& out) const {
  // Replaces whatever out held, whereas write appends to it.
  out.assign("<!DOCTYPE html>\n");
  write(out, "'");
  out.append("\r\n");
}
