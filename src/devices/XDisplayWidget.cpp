/*
 * Shows a label, a value and a unit as one text row on an XDisplay. The widget lists itself in
 * init1(), and the display calls bindWidget() on it during start-up. From then on changes call
 * attach() or refresh(), which queue drawRow() or drawValue() on the display. Two pending flags
 * merge bursts of changes into one queued job each, which reads the texts when it runs.
 */
#include "devices/XDisplayWidget.h"

#include <algorithm>

#include "core/member.h"
#include "devices/XDisplay.h"
#include "std/fmx.h"

namespace {

VTree xdisplay_widget_defaults(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

}  // namespace

XDisplayWidget::XDisplayWidget(const VTree& tree)
    : Node(xdisplay_widget_defaults(tree)),
      label_widget(member::tree(this, "label_widget", "Label", "Label of the widget.").set("value", "")),
      value_widget(member::tree(this, "value_widget", "Value", "Value of the widget.").set("value", "")),
      unit_widget(member::tree(this, "unit_widget", "Unit", "Unit of the widget.").set("value", "")),
      row_widget(member::tree(this, "row_widget", nullptr, "Row of widget appear on the LCD")
                     .set("value", "0")
                     .set("hidden", "true")),
      format_widget(member::tree(this, "format_widget", nullptr, "Format of widget appear on the LCD")
                        .set("value", "{0:.3f}")
                        .set("hidden", "true")) {}

void XDisplayWidget::init1() {
  Node::init1();
  std::lock_guard<std::mutex> lock(XDisplay::widgets_mutex);
  auto& list = XDisplay::widgets;
  // Entered once, even if init1() runs again.
  if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

XDisplayWidget::~XDisplayWidget() {
  // ~XDisplay walks the list under the same mutex, so it cannot reach a widget that has left it.
  std::lock_guard<std::mutex> lock(XDisplay::widgets_mutex);
  auto& list = XDisplay::widgets;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void XDisplayWidget::forgetDisplay(const XDisplay& display) {
  XDisplay* expected = const_cast<XDisplay*>(&display);
  // Clears the pointer only if it names this display; a binding to another one stays.
  display_.compare_exchange_strong(expected, nullptr);
}

// Row 0 is at y = 110 and row 3 at 170; the step of 20 leaves 2 pixels between 18 pixel glyphs.
std::uint16_t XDisplayWidget::rowY() const { return static_cast<std::uint16_t>(110 + 20 * row_widget.value.get()); }

void XDisplayWidget::updateText(double value) {
  std::string text;
  fmx::format(text, format_widget.value.get(), value);
  // An equal text is not set again, so a value that moves below the shown digits causes no redraw.
  if (value_widget.value.isUnset() || value_widget.value.get() != text) value_widget.value.set(text);
}

void XDisplayWidget::bindWidget(XDisplay& display) {
  XDisplay* none = nullptr;
  if (!display_.compare_exchange_strong(none, &display)) {
    // A display that initialises again redraws the row, also of a widget
    // that was hidden at its first binding.
    attach();
    return;
  }
  if (hidden.get()) return;
  label_widget.get(EVENT_VALUE_CHANGED).connect([this] { attach(); });
  value_widget.get(EVENT_VALUE_CHANGED).connect([this] { refresh(); });
  unit_widget.get(EVENT_VALUE_CHANGED).connect([this] { attach(); });
  attach();
}

void XDisplayWidget::attach() {
  XDisplay* display = display_.load();
  if (!display || row_pending_.exchange(true)) return;
  display->queue([this] { drawRow(); });
}

void XDisplayWidget::refresh() {
  XDisplay* display = display_.load();
  if (!display || value_widget.value.get().empty() || value_pending_.exchange(true)) return;
  display->queue([this] { drawValue(); });
}

void XDisplayWidget::drawRow() {
  XDisplay* display = display_.load();
  if (!display) return;
  const std::uint16_t y = rowY();
  display->drawString(20, y, label_widget.value.get().c_str(), XDisplay::Font11x18, 0xFFFF, 0x0000);
  // Padded or cut to 3 cells, which end at column 232.
  const std::string unit = (unit_widget.value.get() + "  ").substr(0, 3);
  display->drawString(200, y, unit.c_str(), XDisplay::Font11x18, 0xFFFF, 0x0000);
  // Releasing the flag makes refresh() queue the value behind this row, so it is drawn over a
  // label longer than 5 characters.
  value_pending_ = false;
  refresh();
  row_pending_ = false;
}

void XDisplayWidget::drawValue() {
  XDisplay* display = display_.load();
  // Cleared first: a change from here on queues the next job.
  value_pending_ = false;
  if (!display) return;
  // Nine cells from 75 end at column 173, before the unit at 200; the padding wipes a longer old
  // value.
  const std::string value = (value_widget.value.get() + std::string(20, ' ')).substr(0, 9);
  display->drawString(75, rowY(), value.c_str(), XDisplay::Font11x18, 0xFFFF, 0x0000);
}
