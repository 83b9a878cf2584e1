// The element operations that render nodes, and the page skeleton around a
// node's page.

#include "core/IOBase.h"
#include "core/Node.h"
#include "core/RootServices.h"
#include "core/SelectIO.h"
#include "formats/HTML.h"
#include "std/x2x.h"

namespace {

// The text of a string IO at `path` below the root, or `fallback` where the
// tree has no such IO.
std::string io_text(Vertex* root, StringView path, StringView fallback) {
  // A null root, a null from findPath and a vertex that is no IOBase all leave io null, as
  // dynamic_cast passes null through. An IO without a value field also gets the fallback, but an
  // empty value is returned as it is.
  const auto* io = root ? dynamic_cast<const IOBase*>(root->findPath(path)) : nullptr;
  const FieldBase* field = io ? io->valueField() : nullptr;
  return field ? field->toText() : fallback.str();
}

// A JavaScript string literal that stays one literal inside a script
// element: JSON escaping, and no "<" that could close the element.
std::string script_string(StringView text) {
  std::string json;
  x2x::to_json(text.str(), json);
  std::string out;
  out.reserve(json.size());
  for (char ch : json) {
    if (ch == '<')
      out.append("\\u003c");
    else if (ch == '>')
      out.append("\\u003e");
    else if (ch == '&')
      out.append("\\u0026");
    else
      out.push_back(ch);
  }
  return out;
}

}  // namespace

HTML& HTML::addPreview(const Node& node) {
  node.renderPreviewHTML(*this);
  return *this;
}

HTML& HTML::addFormGroup(const Node& node, StringView label) {
  node.renderFormGroupHTML(*this, label);
  return *this;
}

HTML& HTML::addPreviews(const NodeList& nodes) {
  for (const Node* node : nodes)
    if (node) node->renderPreviewHTML(*this);
  return *this;
}

HTML& HTML::addPreviews(const NodeCallbacks& nodes) {
  for (const auto& [node, function] : nodes) {
    if (!node) continue;
    // The callback receives the element the node returned for its rendering, not this one, so it
    // can still change it after the node is done.
    HTML& rendered = node->renderPreviewHTML(*this);
    function(rendered);
  }
  return *this;
}

// The classes go on the element each node returns for its rendering, not on this container.
HTML& HTML::addPreviews(const NodeClasses& nodes) {
  for (const auto& [node, classes] : nodes)
    if (node) node->renderPreviewHTML(*this).addClass(classes);
  return *this;
}

namespace {

// An absent label selects the preview, while a present one, even if empty, selects the form group.
// Null comes back for a null node only, which lets the caller with classes skip it.
HTML* add_form_group(HTML& element, const Node* node, const std::optional<std::string>& label) {
  if (!node) return nullptr;
  return label ? &node->renderFormGroupHTML(element, *label) : &node->renderPreviewHTML(element);
}

}  // namespace

HTML& HTML::addFormGroups(const NodeLabels& nodes) {
  for (const auto& [node, label] : nodes) add_form_group(*this, node, label);
  return *this;
}

HTML& HTML::addFormGroups(const NodeLabels& nodes, StringView classes) {
  for (const auto& [node, label] : nodes)
    if (HTML* rendered = add_form_group(*this, node, label)) rendered->addClass(classes);
  return *this;
}

HTML& HTML::addFieldset(StringView legend, StringView style, const NodeLabels& nodes) {
  HTML& fieldset = addFieldset("");
  fieldset.setAttribute("style", style);
  // The legend is added ahead of the form groups because children are written in the order they
  // were added.
  fieldset.addLegend("", legend);
  fieldset.addFormGroups(nodes);
  return fieldset;
}

HTML& HTML::addRow(const NodeList& nodes) {
  HTML& row = addRow("gaps align-center justify-between");
  row.addPreviews(nodes);
  return row;
}

HTML& HTML::addColumn(const NodeList& nodes) {
  HTML& column = addDiv("column gaps");
  column.addPreviews(nodes);
  return column;
}

// Fills the element it is called on, which serves as the html element, and returns the main
// element for the page's own content. Call it once per tree: a second call would add everything to
// the same head again and append another body.
HTML& HTML::initPage() {
  // The root pointers below are raw and come from this hold, so it stays in scope until the method
  // returns. Without a root the page is still built, from the fallback texts.
  RootServices::Hold hold;
  Vertex* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  const auto* root_node = dynamic_cast<const Node*>(root);

  setAttribute("lang", "en");
  std::string title = io_text(root, "admin/device_type", "QVA");
  title.append(" - ");
  if (root_node) title.append(root_node->getLabel());
  // Unless a head exists already, this call creates it, ahead of the body added further down, so
  // it is also written first.
  head().addChild("title").setText(title);
  head().addChild("meta").setAttribute("charset", "utf-8");
  head().addChild("meta").setAttribute("name", "viewport").setAttribute("content", "width=device-width, initial-scale=1.0");
  head().addChild("meta").setAttribute("name", "description").setAttribute("content", "Corvane control systems");
  head().addChild("meta").setAttribute("name", "color-scheme").setAttribute("content", "dark");
  head().addChild("link").setAttribute("rel", "manifest").setAttribute("href", "/root/web/manifest.json");
  head()
      .addChild("link")
      .setAttribute("rel", "shortcut icon")
      .setAttribute("href", "/root/web/favicon.ico")
      .setAttribute("type", "image/x-icon");
  // Set as raw text because browsers do not decode entities inside a script: an escaped quote
  // would reach JavaScript as &apos;. It runs before the body is parsed, so the class is in place
  // when the content appears.
  head().addChild("script").setRawText(
      "document.documentElement.className += (window.self == window.top ? ' top ' : ' framed ');");

  std::string protocol = "json";
  if (root) {
    if (const auto* select = dynamic_cast<const SelectIO*>(root->findPath("web_server/js_file_manager/data_protocol")))
      protocol = select->getSelectedLabel();
  }
  // The label is configurable text: written as a string literal, it can
  // neither end the literal nor the script element.
  head().addChild("script").setRawText("window.dataProtocol = " + script_string(protocol) + ";");
  // Without async or defer the browser runs this in document order, after window.dataProtocol is
  // set and before the body is parsed.
  head().addChild("script").setAttribute(
      "src", io_text(root, "web_server/js_file_manager/inline_js", "/root/web/inline.js.gz"));
  // Browsers that know async ignore defer beside it, so this script may run before the page is
  // fully parsed and must not count on the body being there.
  head()
      .addChild("script")
      .setAttribute("src", io_text(root, "web_server/js_file_manager/main_js", "/root/web/main.js.gz"))
      .setAttribute("async", "true")
      .setAttribute("defer", "true");
  HTML& body = addChild("body");
  body.setAttribute("class", "bp5-dark dark");
  return body.addChild("main");
}
