#pragma once
// One text row on the front-panel LCD (XDisplay): a label at the left, a
// value text in the middle and a unit at the right. Owners hand it numbers
// (updateText), which it formats; the display draws the changed parts on its
// own context, in the 11 × 18 font, white on black, on the row's line
// y = 110 + 20 × row_widget: the label at x 20, the value at x 75 (nine
// characters, blank-padded so that a longer previous value disappears), the
// unit at x 200 (three characters).
//
// Life: a widget joins XDisplay::widgets in its second start pass (init1) and
// leaves it when it is destroyed. The display binds every listed widget once
// its start-up job has run; a hidden widget stays bound but quiet. A later
// binding keeps the first display and redraws the row.
//
// Threads: updateText and the field changes run on the owner's thread; the
// drawing runs as jobs on the display's context. The two pending flags are
// atomic (exchange on set, store on clear), so a change racing a queued job is
// drawn by that job or the next, never lost and never queued twice.

#include <atomic>

#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class XDisplay;

class XDisplayWidget : public Node {
 public:
  explicit XDisplayWidget(const VTree& tree);
  ~XDisplayWidget() override;

  void init1() override;

  // Formats the number with format_widget and sets value_widget when the
  // text differs (or was never set).
  void updateText(double value);

  virtual void bindWidget(XDisplay& display);
  // Queues a redraw of the whole row.
  virtual void attach();
  // Queues a redraw of the value.
  virtual void refresh();

  // The display is going away; called by it under XDisplay::widgets_mutex.
  void forgetDisplay(const XDisplay& display);
  XDisplay* display() const { return display_.load(); }
  // The row's top line in pixels.
  std::uint16_t rowY() const;

  StringIO label_widget;
  StringIO value_widget;
  StringIO unit_widget;
  IO<unsigned short> row_widget;
  StringIO format_widget;

 private:
  void drawRow();
  void drawValue();

  std::atomic<XDisplay*> display_{nullptr};
  std::atomic<bool> row_pending_{false};
  std::atomic<bool> value_pending_{true};
};
