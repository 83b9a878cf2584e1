/*
 * Keeps a list of calibration points, each pairing an entered value with a measured one. Pressing
 * Measure only emits an event, and a listener has to carry out the measurement. Pressing Collect
 * on a point copies the current measured value of the parent collection into that point, while
 * Reset clears the points and then announces it.
 */
#include "devices/CollectionData.h"

#include "core/member.h"
#include "formats/HTML.h"

CollectionData::Points::Points(const VTree& tree)
    : Component(tree),
      measured_data(member::tree(this, "measured_data")),
      input_data(member::tree(this, "input_data")),
      collect_button(member::tree(this, "collect_button", "Collect").set("icon", "")) {
  collect_button.get(EVENT_IO_PRESSED).connect([this] { collect(); });
}

CollectionData::Points::~Points() = default;

void CollectionData::Points::collect() {
  // The point finds its source through its parent, so under a parent of another type the button
  // does nothing.
  auto* collection = dynamic_cast<CollectionData*>(getParent());
  if (!collection) return;
  // A collection may have no measured value; the point then keeps what it last collected.
  if (IO<double>* measured = collection->measured()) measured_data.value.set(measured->value.get());
}

HTML& CollectionData::Points::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  input_data.renderInputHTML(row).addClass("compact");
  measured_data.renderInputHTML(row).addClass("compact");
  collect_button.renderPreviewHTML(row).addClass("bp5-intent-primary bp5-minimal").setAttribute("style",
                                                                                                 "width: 6rem;");
  return row;
}

CollectionData::CollectionData(const VTree& tree)
    : Component(tree),
      measured_button(member::tree(this, "measured_button", "Measure").set("icon", "")),
      reset_button(member::tree(this, "reset_button", "Reset").set("icon", "reset")),
      points(VTree(this).set("name", "")) {
  measured_button.get(EVENT_IO_PRESSED).connect([this] { get(EVENT_MEASURE).emit(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { reset(); });
}

CollectionData::~CollectionData() = default;

void CollectionData::reset() {
  for (Points& point : points) {
    point.measured_data.value.set(0.0);
    point.input_data.value.set(0.0);
  }
  get(EVENT_RESET).emit();
}

HTML& CollectionData::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  HTML& controls = column.addRow("gaps align-center justify-between");
  if (const IO<double>* io = measured()) {
    io->renderInputHTML(controls).addClass("compact");
  } else {
    // Without a measured value a disabled empty input takes its place, so the buttons stay in
    // their column.
    controls.addChild("input")
        .addClass("bp5-input")
        .setAttribute("readonly", "")
        .setAttribute("disabled", "")
        .setAttribute("style", "width: 8em;");
  }
  measured_button.renderPreviewHTML(controls);
  reset_button.renderPreviewHTML(controls);
  // The empty block is as wide as the Collect button of the point rows, which keeps the columns
  // aligned.
  controls.addDiv("").setAttribute("style", "width: 6rem;");
  HTML& header = column.addRow("gaps align-center justify-between");
  header.addDiv("").setText("Input").setAttribute("style", "width: 8em;");
  header.addDiv("").setText("Measured").setAttribute("style", "width: 8em;");
  header.addDiv("").setAttribute("style", "width: 6rem;");
  for (const Points& point : points) point.renderPreviewHTML(column);
  return element;
}
