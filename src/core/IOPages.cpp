// How an IO shows itself: its input, preview, plot and field list for the
// browser, its text areas, rows, columns, charts and state boxes on the local
// display, and its documentation with examples a user can paste and run. The
// browser finds an IO again through the "path" attribute of its elements and
// fetches live values itself; the display follows the value through a binding.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/WriteGate.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "graphics/LVO.h"
#include "graphics/LVOKeyboard.h"

namespace {

bool is_read_only(const IOBase& io) { return io.readonly.get(); }

std::string legend_text(const IOBase& io) {
  std::string text = io.getLabel();
  if (io.units.hasText()) text.append(" (").append(io.units.get()).append(")");
  return text;
}

}  // namespace

// --- display text -----------------------------------------------------------------

void IOBase::displayText(std::string& out) const {
  const FieldBase* field = valueField();
  if (!field) return;
  if (format.hasText()) {
    // Formats are written for the browser, where "~" trims insignificant
    // zeros; fmt's general form already does that and rejects the flag.
    std::string spec = format.get();
    spec.erase(std::remove(spec.begin(), spec.end(), '~'), spec.end());
    field->formatValue(out, "{:" + spec + "}");
  } else
    field->formatValue(out, "{}");
}

std::string IOBase::displayString() const {
  std::string text;
  displayText(text);
  return text;
}

std::string IOBase::getTooltip() const {
  std::string text = getLabel();
  if (units.timestamp() != 0) text.append(" (").append(units.get()).append(")");
  if (detail.timestamp() != 0) text.append("\n").append(detail.get());
  text.append("\n").append(getPath());
  if (alias.timestamp() != 0) text.append("\n").append(alias.get());
  return text;
}

// --- HTML -------------------------------------------------------------------------

HTML& IOBase::renderInputHTML(HTML& element, bool read_only) const {
  HTML& input = element.addChild("x-input");
  renderFieldAttributes(input);
  // Follows the value field, not isNumeric: an IO may ask for the numeric
  // keypad (an address) while the browser edits its value as text.
  const FieldBase* value_field = valueField();
  input.setAttribute("numeric", value_field && value_field->isNumber() ? "true" : "false");
  input.setAttribute("readonly", read_only ? "true" : "false");
  if (format.hasText()) {
    input.setAttribute("format", format.get());
  } else if (value_field) {
    input.setAttribute("format", value_field->defaultFormat());
  } else {
    input.setAttribute("format", "");
  }
  return input;
}

HTML& IOBase::renderInputHTML(HTML& element) const { return renderInputHTML(element, is_read_only(*this)); }

HTML& IOBase::renderSpanHTML(HTML& element) const { return renderFieldAttributes(element.addChild("x-io-span")); }

HTML& IOBase::renderOptionHTML(HTML& element) const { return renderFieldAttributes(element.addChild("option")); }

HTML& IOBase::renderDataSourceHTML(HTML& element, bool buffered) const {
  HTML& source = element.addChild("x-data-source");
  source.setAttribute("buffered", buffered ? "true" : "false");
  renderFieldAttributes(source);
  if (const FieldBase* field = valueField()) {
    source.setAttribute("value", field->toText());
    source.setAttribute("time", field->timestampText());
  }
  return source;
}

HTML& IOBase::renderPlotHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("bottom-axis-label-visible", "true")
      .setAttribute("bottom-axis-domain-mode", "fit")
      .setAttribute("bottom-axis-rounded", "true")
      .setAttribute("bottom-axis-domain-min", "0")
      .setAttribute("bottom-axis-domain-max", "10")
      .setAttribute("right-axis-label-visible", "true")
      .setAttribute("right-axis-label-text", getLabel())
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-padding", "100")
      .setAttribute("right-axis-domain-min", "-1")
      .setAttribute("right-axis-domain-max", "1")
      .setAttribute("grid-visible-x", "true")
      .setAttribute("grid-visible-y", "true");
  if (isFloatingPoint())
    figure.setAttribute("right-axis-format", ".3~g");
  else if (isNumeric())
    figure.setAttribute("right-axis-format", ".0f");
  renderDataSourceHTML(figure, true);
  return figure;
}

HTML& IOBase::renderPreviewHTML(HTML& element) const { return renderFormGroupHTML(element, getLabel()); }

HTML& IOBase::renderFormGroupHTML(HTML& element, StringView label) const {
  HTML& group = element.addDiv("bp5-form-group");
  if (!label.empty()) group.addLabel("bp5-label", label);
  renderInlineHTML(group.addDiv("bp5-form-content"));
  return group;
}

HTML& IOBase::renderInlineHTML(HTML& element) const { return renderInputHTML(element); }

HTML& IOBase::renderValueHTML(HTML& element) const {
  renderPreviewHTML(element).addClass("bp5-large");
  return Node::renderValueHTML(element);
}

HTML& IOBase::renderDialogHTML(HTML& element) const {
  HTML& dialog = Node::renderDialogHTML(element);
  if (isFloatingPoint()) dialog.addClass("full-width");
  return dialog;
}

HTML& IOBase::renderFieldsHTML(HTML& element) const {
  HTML& section = element.addSection("", "Field Values", "list-columns");
  for (const FieldBase* field : childrenByIndex<FieldBase>())
    if (!field->isUnset()) field->renderPreviewHTML(section).addClass("bp5-inline");
  return element;
}

HTML& IOBase::renderLinksHTML(HTML& element) const {
  if (isNumeric()) {
    HTML& tab = element.addDiv("");
    tab.setAttribute("path", getPath() + "/plot")
        .setAttribute("icon", "timeline-line-chart")
        .setAttribute("label", "Time Series Plot");
    renderPlotHTML(tab).addClass("grow-1");
  }
  return Node::renderLinksHTML(element);
}

HTML& IOBase::renderLegendHTML(HTML& element) const {
  HTML& legend = element.addChild("legend");
  if (icon.hasText()) {
    legend.addIcon(icon.get()).setAttribute("style", "margin-right: 0.2em;");
    legend.addChild("span").setText(legend_text(*this));
  } else {
    legend.setText(legend_text(*this));
  }
  return legend;
}

// --- Markdown ---------------------------------------------------------------------

markdown::Document& IOBase::describeClass(markdown::Document& doc) const {
  Node::describeClass(doc);
  doc.append("This type of IO stores a ");
  markdown::code(doc, valueTypeName());
  return doc.append(" value. ");
}

markdown::Document& IOBase::describeType(markdown::Document& doc) const {
  Node::describeType(doc);
  doc.append("This IO has the value type ");
  markdown::code(doc, valueTypeName());
  return doc.append(". ");
}

markdown::Document& IOBase::describeDetails(markdown::Document& doc) const {
  Node::describeDetails(doc);
  for (const FieldBase* field : {static_cast<const FieldBase*>(&readonly), static_cast<const FieldBase*>(&units),
                                 static_cast<const FieldBase*>(&format), static_cast<const FieldBase*>(&symbol)})
    if (!field->isUnset()) field->describe(doc);
  markdown::paragraph(doc);
  if (!store.isUnset()) {
    store.describe(doc);
    markdown::paragraph(doc);
  }
  if (!permissions.isUnset()) {
    permissions.describe(doc);
    markdown::paragraph(doc);
  }

  const std::string label = getLabel();
  if (!symbol.isUnset()) {
    const std::string name = symbol.get();
    markdown::heading(doc, "Expression Examples");
    doc.append("This expression takes the value of ").append(label).append(" and multiples it by 2.");
    markdown::paragraph(doc);
    markdown::codeBlockBegin(doc, "python");
    doc.append(name).append(" * 2\n");
    markdown::codeBlockEnd(doc);
    doc.append("This expression takes the value of ")
        .append(label)
        .append(" and performs a square root of the square plus 1.");
    markdown::paragraph(doc);
    markdown::codeBlockBegin(doc, "python");
    doc.append("sqrt(").append(name).append("^2 + 1)\n");
    markdown::codeBlockEnd(doc);
  }

  const std::string url = getURL() + "/value.json";
  markdown::heading(doc, "Excel Formula Example");
  doc.append("This Excel formula querys the value of ").append(label).append(" and inserts it into the cell.");
  markdown::paragraph(doc);
  if (isNumeric()) {
    doc.append("The ");
    markdown::code(doc, "0*NOW()");
    doc.append(" is used to force the formula to update every time the sheet is recalculated.");
    markdown::paragraph(doc);
    markdown::codeBlockBegin(doc, "python");
    doc.append("=VALUE(WEBSERVICE(\"").append(url).append("\")) + 0*NOW()\n");
  } else {
    markdown::codeBlockBegin(doc, "python");
    doc.append("=WEBSERVICE(\"").append(url).append("\")\n");
  }
  return markdown::codeBlockEnd(doc);
}

markdown::Document& IOBase::describeExamples(markdown::Document& doc) const {
  const bool read_only = is_read_only(*this);
  markdown::heading(doc, "Python HTTP Example");
  if (read_only)
    doc.append("The following Python code demonstrates how to query and print the value of this IO using the "
               "requests library. ");
  else
    doc.append("The following Python code demonstrates how to set the value of this IO and query the result "
               "using the requests library. ");
  markdown::paragraph(doc);

  markdown::codeBlockBegin(doc, "python");
  doc.append("import requests\n");
  if (!read_only) doc.append("import json\n");
  doc.append("\n");
  doc.append("url = \"").append(getURL()).append("/value.json\"\n");
  doc.append("\n");
  const bool has_units = units.timestamp() != 0;
  if (read_only) {
    doc.append("# Response should be the value of the IO");
    if (isNumeric() && has_units) doc.append(" in ").append(units.get());
    doc.append("\n");
  } else {
    if (isBool()) {
      doc.append("value = true");
    } else if (isNumeric()) {
      doc.append(isInteger() ? "value = 1" : "value = 1.23");
      if (has_units) doc.append("  # ").append(units.get());
    } else if (isString()) {
      doc.append("value = \"my_string\"");
    } else {
      doc.append("value = 1.23");
    }
    doc.append("\n");
    doc.append("\n");
    doc.append("# Set the value\n");
    doc.append("print(requests.put(url, json.dumps(value)).json())\n");
    doc.append("\n");
    doc.append("# Response should be the same as the value you set\n");
  }
  doc.append("print(requests.get(url).json())\n");
  return markdown::codeBlockEnd(doc);
}

// --- local display ----------------------------------------------------------------

LVO& IOBase::renderInputLVO(LVO& lvo) const {
  LVO& area = lvo.textarea();
  area.noScroll().oneLine(true).text(displayString());
  // The display's thread renders and runs every handler; the IO outlives the
  // screen it is drawn on, so the handlers hold it by pointer.
  IOBase* self = const_cast<IOBase*>(this);
  // Setting a text area's text reports a changed value like typing does. The
  // text the display puts there itself is the formatted value, not an entry:
  // written back it would round the value to its display format, or put back
  // an older value over one set meanwhile on another thread.
  auto echoing = std::make_shared<bool>(false);
  auto show_value = [self, echoing](LVO& target) {
    *echoing = true;
    target.text(self->displayString());
    *echoing = false;
  };
  if (FieldBase* field = self->valueField()) area.bind(*field, show_value);
  if (is_read_only(*this)) {
    area.readonly();
  } else {
    area.onFocused([self](LVO& target) { self->showKeyboardLVO(target); });
    area.onValueChanged([self, echoing, show_value](LVO& target) {
      if (*echoing) return;
      FieldBase* field = self->valueField();
      if (!field) return;
      if (!write_gate::allows(*field, OutsideWriter::display())) {
        // The IO became read-only, or its permit was revoked, after the
        // screen was built: the entry is refused and the held value shown.
        show_value(target);
        return;
      }
      field->setFromText(target.getText());
      // What the IO now holds, as displayed: an entry it could not read
      // leaves the value, and the text must not claim otherwise.
      show_value(target);
    });
  }
  if (units.timestamp() != 0) area.label().text(units.get()).align(LV_ALIGN_RIGHT_MID, 0, 0);
  return area;
}

LVO& IOBase::renderStateBoxLVO(LVO& lvo) const {
  LVO& box = lvo.object();
  box.noScroll();
  LVO& text = box.label();
  text.textCenter().longMode(LV_LABEL_LONG_WRAP).align(LV_ALIGN_CENTER, 0, 0).text(displayString());
  IOBase* self = const_cast<IOBase*>(this);
  if (FieldBase* field = self->valueField())
    text.bind(*field, [self](LVO& target) { target.text(self->displayString()); });
  return box;
}

LVO& IOBase::renderColumnLVO(LVO& lvo) const {
  LVO& column = lvo.column();
  column.fullWidth().contentHeight().gap(5, 0);
  renderLVO(column);
  return renderInputLVO(column).fullWidth();
}

LVO& IOBase::renderRowLVO(LVO& lvo) const {
  LVO& row = lvo.row();
  row.fullWidth().contentHeight();
  renderLVO(row).grow(1);
  return renderInputLVO(row);
}

LVO& IOBase::renderChartLVO(LVO& lvo) const {
  renderLVO(lvo);
  LVO& chart = lvo.chart();
  chart.pointCount(10).shiftMode().divLines(10, 10);
  renderInputLVO(chart).pos(5, 5).borderWidth(1);
  return chart;
}

LVO& IOBase::renderCardLVO(LVO& lvo) const {
  LVO& card = lvo.object();
  card.flexColumn().fullWidth().contentHeight().pad(10).gap(5).noScroll();
  return renderChartLVO(card);
}

void IOBase::showKeyboardLVO(LVO& lvo) const {
  LVOKeyboard* keyboard = LVOKeyboard::Instance;
  if (!keyboard) return;
  keyboard->setTitle(getLabel());
  keyboard->setUnits(units.timestamp() != 0 ? units.get() : std::string());
  keyboard->setTarget(lvo);
  if (isNumeric())
    keyboard->numericMode();
  else
    keyboard->textMode();
  keyboard->show();
}
