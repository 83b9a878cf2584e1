// The pages, fragments and documentation of a node. Subclasses override
// single operations (an IO its value and input, a component its state tag)
// and inherit the rest, so the structure here is the skeleton of every page.

#include <algorithm>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/Node.h"
#include "core/PageFrame.h"
#include "core/RootServices.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "graphics/LVO.h"

namespace {

const char* const summary_classes = "row gaps margin-y-child-0 align-center bp5-icon-chevron-right";

bool is_hidden(const Node* node) { return node->hidden.get(); }

// A documentation tab of a node's page.
void add_docs_tab(HTML& element, const std::string& path, const char* icon, const char* label,
                  const markdown::Document& doc) {
  HTML& tab = element.addDiv("");
  tab.setAttribute("path", path).setAttribute("icon", icon).setAttribute("label", label);
  tab.addChild("x-markdown").setText(doc.str());
}

}  // namespace

// --- child lists ----------------------------------------------------------------------

std::vector<const IOBase*> Node::getVisibleChildIOs() const {
  std::vector<const IOBase*> ios = childrenByIndex<IOBase>();
  ios.erase(std::remove_if(ios.begin(), ios.end(), [](const IOBase* io) { return is_hidden(io); }), ios.end());
  return ios;
}

std::vector<const Component*> Node::getChildComponents() const { return childrenByIndex<Component>(); }

std::vector<const Component*> Node::getVisibleChildComponents() const {
  std::vector<const Component*> components = getChildComponents();
  components.erase(std::remove_if(components.begin(), components.end(), [](const Component* c) { return is_hidden(c); }),
                   components.end());
  return components;
}

// --- fragments ------------------------------------------------------------------------

HTML& Node::renderFieldAttributes(HTML& element) const {
  // asField instead of a cast per child: pages render this for every node.
  for (const Vertex* child : children()) {
    const FieldBase* field = child->asField();
    if (!field || field == &dynamic || field == &hidden || field == &type) continue;
    if (field->isUnset()) continue;
    element.setAttribute(field->getName(), field->toText());
  }
  element.setAttribute("path", getPath());
  element.setAttribute("label", getLabel());
  return element;
}

HTML& Node::renderLinkHTML(HTML& element) const {
  HTML& link = element.addChild("a");
  link.setAttribute("href", getURLPath());
  link.setText(getLabel());
  link.setAttribute("title", getTooltip());
  link.setAttribute("target", "_blank");
  return link;
}

HTML& Node::renderPreviewHTML(HTML& element) const { return renderLinkHTML(element); }

HTML& Node::renderInlineHTML(HTML& element) const { return renderPreviewHTML(element); }

HTML& Node::renderFormGroupHTML(HTML& element, StringView) const { return renderPreviewHTML(element); }

HTML& Node::renderValueHTML(HTML& element) const { return element; }

HTML& Node::renderFieldsHTML(HTML& element) const { return element; }

HTML& Node::renderLegendHTML(HTML& element) const {
  if (icon.timestamp() != 0) {
    HTML& legend = element.addChild("legend");
    legend.addIcon(icon.get()).setAttribute("style", "margin-right: 0.2em;");
    legend.addChild("span").setText(getLabel());
    return legend;
  }
  return element.addChild("legend").setText(getLabel());
}

HTML& Node::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = element.addChild("summary");
  summary.setAttribute("class", summary_classes);
  if (icon.hasText()) summary.addIcon(icon.get());
  summary.addLabel("pointer-none", label);
  return summary;
}

HTML& Node::renderSummaryHTML(HTML& element) const { return renderSummaryHTML(element, getLabel()); }

HTML& Node::renderDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  renderSummaryHTML(details);
  renderContentHTML(details);
  return details;
}

void Node::renderBreadcrumbHTML(HTML& element) const {
  HTML& row = element.addRow("gaps justify-center align-center row-reverse wrap");
  for (const Node* node = this; node; node = dynamic_cast<const Node*>(node->getParent())) {
    node->renderLinkHTML(row.addChild("div")).setAttribute("class", "bp5-button bp5-minimal bp5-intent-primary bp5-small");
    row.addChild("div").setText("/");
  }
}

HTML& Node::renderToolbarHTML(HTML& element) const {
  renderBreadcrumbHTML(element);
  element.addDiv("grow-1");
  if (auto* root = dynamic_cast<RootServices*>(const_cast<Vertex*>(getRoot()))) root->renderToolbarAdditions(element);
  return element;
}

HTML& Node::renderContentHTML(HTML& element) const {
  if (detail.hasText()) element.addChild("p").setAttribute("class", "bp5-text-small bp5-text-muted").setText(detail.get());
  HTML* buttons = nullptr;
  for (const IOBase* io : getVisibleChildIOs()) {
    if (dynamic_cast<const ButtonIO*>(io)) {
      if (!buttons) buttons = &element.addDiv("row wrap gaps");
      io->renderPreviewHTML(*buttons);
      continue;
    }
    buttons = nullptr;
    HTML& preview = io->renderPreviewHTML(element);
    preview.addClass("bp5-inline");
    if (io->isNumeric()) preview.addClass("compact");
  }
  for (const Component* component : getVisibleChildComponents()) component->renderDetailsHTML(element);
  return element;
}

HTML& Node::renderPanelHTML(HTML& element) const {
  HTML& panel = element.addDiv("");
  renderFieldAttributes(panel);
  renderContentHTML(panel.addColumn("scroll").addColumn("gaps"));
  return panel;
}

HTML& Node::renderDrawerHTML(HTML& element) const {
  HTML& drawer = element.addChild("x-drawer-button");
  renderFieldAttributes(drawer);
  renderValueHTML(drawer);
  HTML& inner = drawer.addColumn("scroll").addColumn("gaps grow-1");
  renderContentHTML(inner);
  renderFieldsHTML(inner);
  return drawer;
}

HTML& Node::renderFooterHTML(HTML& element) const {
  HTML& footer = element.addDiv("card-footer row wrap justify-center gaps full-width");
  for (const Component* component : getVisibleChildComponents()) component->renderLinkHTML(footer);
  return footer;
}

HTML& Node::renderDialogHTML(HTML& element) const {
  HTML& container = element.addDiv("bp5-dialog-container");
  HTML& dialog = container.addDiv("bp5-dialog");
  dialog.setAttribute("style", "width: unset; padding-bottom: 0;");
  renderToolbarHTML(dialog.addDiv("bp5-dialog-header gaps padding-05"));
  renderContentHTML(dialog.addDiv("bp5-dialog-body column scroll gaps margin-0 padding-1").addDiv("column gaps grow-1"));
  renderFooterHTML(dialog);
  return container;
}

HTML& Node::renderLinksHTML(HTML& element) const {
  const std::string path = getPath();
  markdown::Document user;
  describe(user);
  add_docs_tab(element, path + "/user_docs", "manual", "User Docs", user);
  markdown::Document programmer;
  describeValue(programmer);
  add_docs_tab(element, path + "/programmer_docs", "console", "Programmer Docs", programmer);
  return element;
}

// --- the full page ----------------------------------------------------------------------

HTML& render_page_frame(const Node& node, HTML& element) {
  element.addClass("background-n3");
  node.renderToolbarHTML(element.addDiv("toolbar"));
  HTML& outer = element.addColumn("gaps");
  outer.addClass("grow-1 p-relative");
  HTML& fill = outer.addColumn("gaps");
  fill.addClass("absolute-fill overflow-hidden");
  HTML& row = fill.addRow("gaps align-stretch height-100");
  HTML& tabs = row.addChild("x-tabs");
  tabs.setAttribute("class", "grow-1 padding-05 background-n2");
  node.renderLinksHTML(tabs);
  HTML& side = row.addColumn("gaps padding-05");
  side.setAttribute("style", "flex-basis: 32rem; flex-shrink: 0;");
  node.renderValueHTML(side);
  return side;
}

HTML& Node::renderHTML(HTML& element) const {
  HTML& inner = render_page_frame(*this, element).addColumn("scroll").addColumn("gaps grow-1");
  renderContentHTML(inner);
  return renderFieldsHTML(inner);
}

// --- Markdown -----------------------------------------------------------------------------

markdown::Document& Node::describeClass(markdown::Document& doc) const {
  doc.append(getLabel()).append(" uses the ");
  markdown::code(doc, typeName());
  return doc.append(" class. ");
}

markdown::Document& Node::describeType(markdown::Document& doc) const {
  markdown::code(doc, getName());
  doc.append(" has the type ");
  markdown::code(doc, typeName());
  return doc.append(". ");
}

markdown::Document& Node::describeDetails(markdown::Document& doc) const {
  if (detail.timestamp() != 0)
    doc.append(detail.get());
  else
    doc.append("No extra description available.");
  markdown::paragraph(doc);
  describeClass(doc);
  markdown::paragraph(doc);
  if (alias.timestamp() != 0) alias.describe(doc);
  return doc;
}

markdown::Document& Node::describeHeading(markdown::Document& doc) const {
  markdown::code(doc, getPath());
  markdown::paragraph(doc);
  if (detail.timestamp() != 0) {
    doc.append(detail.get());
    markdown::paragraph(doc);
  }
  describeType(doc);
  return markdown::paragraph(doc);
}

markdown::Document& Node::describeExamples(markdown::Document& doc) const { return doc; }

markdown::Document& Node::describe(markdown::Document& doc) const {
  markdown::heading(doc, getLabel());
  markdown::enterSection(doc);
  describeDetails(doc);
  const std::vector<const IOBase*> ios = getVisibleChildIOs();
  if (!ios.empty()) {
    markdown::heading(doc, "Child IO");
    for (const IOBase* io : ios) {
      markdown::listItem(doc, "");
      markdown::nodeLink(doc, *io);
      doc.append(" ");
      markdown::code(doc, io->typeName());
      doc.append(" ").append(io->detail.get());
      markdown::paragraph(doc);
    }
  }
  for (const Component* component : getVisibleChildComponents()) component->describe(doc);
  return markdown::leaveSection(doc);
}

markdown::Document& Node::describeValue(markdown::Document& doc) const {
  markdown::heading(doc, getLabel());
  describeHeading(doc);
  markdown::paragraph(doc);
  markdown::enterSection(doc);
  markdown::heading(doc, "Field Values");
  for (const FieldBase* field : childrenByIndex<FieldBase>()) {
    if (field->isUnset()) continue;
    markdown::listItem(doc, "");
    field->describeValue(doc);
    markdown::paragraph(doc);
  }
  const std::vector<const IOBase*> ios = getVisibleChildIOs();
  if (!ios.empty()) {
    markdown::heading(doc, "Child IO");
    for (const IOBase* io : ios) {
      markdown::listItem(doc, "");
      markdown::code(doc, "../" + std::string(io->getName()));
      doc.append(" ");
      markdown::nodeLink(doc, *io);
      doc.append(" ");
      markdown::code(doc, io->typeName());
      doc.append(" ");
      if (io->readonly.get()) {
        markdown::code(doc, "readonly");
        doc.append(" ");
      }
      doc.append(io->detail.get());
      markdown::paragraph(doc);
    }
  }
  for (const Component* component : getVisibleChildComponents()) component->describeValue(doc);
  describeExamples(doc);
  return markdown::leaveSection(doc);
}

// --- local display ------------------------------------------------------------------------

LVO& Node::renderLVO(LVO& lvo) const { return lvo.label(getLabel()); }
