/*
 * Fills a table with one row per sample: the time in column 0 and the visible channels after it.
 * collect() arms a run, and poll() starts it once the trigger fires, or collect() does so itself
 * when the trigger is disabled. Each poll() of an active run writes one row and raises
 * sample_count, whose change handler announces rows and ends the run at the latched size. armed
 * stays set from collect() to the end, active only while samples are taken; acquisitionMutex_ is
 * recursive because locked methods call one another.
 */
#include "core/table/TableWindowAcquisition.h"

#include <algorithm>
#include <bit>

#include "core/member.h"
#include "formats/HTML.h"

TableWindowAcquisition::TableWindowAcquisition(const VTree& tree)
    : TableSharedPRU(VTree()
                         .set("name", "data_acquisition")
                         .set("label", "Data Acquisition")
                         .set("icon", "series-add")
                         .merge(tree)),
      collect_button(member::tree(this, "collect_button", "Collect", "Starts collecting data.")
                         .set("icon", "play")
                         .set("color", "blue")),
      cancel_button(member::tree(this, "cancel_button", "Cancel", "Cancels collecting data.").set("icon", "stop")),
      armed(member::tree(this, "armed", "Armed",
                         "Indicates that the table ready to collect data once the trigger condition occurs.")
                .set("value", "false")
                .set("readonly", "true")),
      active(member::tree(this, "active", "Active", "Indicates that the table is collecting data.")
                 .set("value", "false")
                 .set("readonly", "true")),
      buffer_size(member::tree(this, "buffer_size", "Buffer Size", "Number of samples to collect.")
                      .set("value", "1000")
                      .set("store", "config")
                      .set("permissions", "prescription")),
      sample_count(member::tree(this, "sample_count", "Sample Count", "Number of samples collected.")
                       .set("value", "0")
                       .set("readonly", "true")),
      sample_period(member::tree(this, "sample_period", "Sample Period", "The time between samples in the acquire data.")
                        .set("value", "0")
                        .set("readonly", "true")
                        .set("units", "s")),
      start_trigger(member::tree(this, "start_trigger", "Start Trigger",
                                 "The trigger condition that starts the acquisition.")) {
  collect_button.get(EVENT_IO_PRESSED).connect([this] { collect(); });
  cancel_button.get(EVENT_IO_PRESSED).connect([this] { cancel(); });
  // From initialisation on: the configuration may set the capacity after the
  // size, and the first count of 0 is no finished acquisition.
  get(EVENT_NODE_INITIALIZED).connect([this] {
    buffer_size.value.get(EVENT_VALUE_CHANGED).connect([this] { applyBufferSizeRule(); });
    sample_count.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleCount(); });
    armed.value.get(EVENT_VALUE_CHANGED).connect([this] { applyButtonStates(); });
    active.value.get(EVENT_VALUE_CHANGED).connect([this] { applyButtonStates(); });
    // The handlers above see later changes only, so the rule and the button states are applied
    // once by hand.
    applyBufferSizeRule();
    std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
    applyButtonStates();
    configureColumns();
  });
}

TableWindowAcquisition::~TableWindowAcquisition() = default;

void TableWindowAcquisition::init2() {
  // Offers the channels added so far; one added later does not become a trigger source here.
  for (IO<float>* channel : channels_) start_trigger.source.addOption(*channel);
  TableSharedPRU::init2();
}

void TableWindowAcquisition::addChannel(IO<float>& channel) {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  // Only the pointer is kept, so the channel must outlive its use by this table; its column
  // appears at the next configureColumns().
  channels_.push_back(&channel);
}

std::vector<IO<float>*> TableWindowAcquisition::visibleChannels() const {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  return visibleChannels_;
}

void TableWindowAcquisition::applyBufferSizeRule() {
  const unsigned int size = buffer_size.value.get();
  // A table without rows still takes one sample, so the rule never flips
  // between 0 and 1.
  const unsigned int bounded = std::clamp(size, 1u, std::max(rowCapacity(), 1u));
  // With a capacity of 500, a size of 1000 becomes 500, and 0 becomes 1. Setting the value runs
  // this handler again, which then finds nothing to change.
  if (bounded != size) buffer_size.value.set(bounded);
}

// Rebuilds the columns from scratch: time first, then the channels not hidden at this moment.
// visibleChannels_ keeps the same order, so entry j belongs to column j + 1 in poll().
void TableWindowAcquisition::configureColumns() {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  const std::uint32_t previous = columnCount();
  config.clear();
  config.column_names.pushBack("time");
  config.column_units.pushBack(sample_period.units.get());
  config.column_format.pushBack(".6~f");
  config.column_colors.pushBack("white");
  config.column_hiddens.append(false);
  config.column_types.append(Float32);
  config.column_count.value.setAlways(1u);
  visibleChannels_.clear();
  for (IO<float>* channel : channels_) {
    if (channel->hidden.get()) continue;
    visibleChannels_.push_back(channel);
    config.addColumn(*channel, 0);
  }
  if (columnCount() != previous || !created.value.get()) allocate();
}

void TableWindowAcquisition::collect() {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  if (armed.value.get()) return;
  configureColumns();
  config.row_count.value.set(0u);
  sample_count.value.set(0u);
  // Latched so that a change to the period or buffer size takes effect with the next run, not in
  // the middle of this one.
  latchedPeriod_ = sample_period.value.get();
  latchedSize_ = buffer_size.value.get();
  armed.value.set(true);
  if (start_trigger.isDisabled())
    start();
  else
    start_trigger.arm();
}

// Called with acquisitionMutex_ held. kAcquisitionStarted goes out before active is set, thus
// before the first sample.
void TableWindowAcquisition::start() {
  if (!armed.value.get() || active.value.get()) return;
  lastProgress_ = std::chrono::steady_clock::now();
  emit(kAcquisitionStarted);
  active.value.set(true);
}

void TableWindowAcquisition::cancel() {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  start_trigger.disarm();
  if (armed.value.get() || active.value.get()) {
    emit(kAcquisitionFinished);
    // Announces the samples that the progress interval had held back, so a cancelled run keeps the
    // rows it collected.
    reportProgress(sample_count.value.get());
  }
  armed.value.set(false);
  active.value.set(false);
}

void TableWindowAcquisition::poll() {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  // takeTrigger() stands last, so it is asked only when a run is waiting for it.
  if (start_trigger.isArmed() && !active.value.get() && armed.value.get() && start_trigger.takeTrigger()) start();
  if (!active.value.get()) return;
  const std::uint32_t n = sample_count.value.get();
  // The time comes from the count, not from a clock: sample 250 at a period of 0.001 s gets 0.25
  // s.
  const float sample_time = static_cast<float>(n) * latchedPeriod_;
  setCell(n, 0, std::bit_cast<std::uint32_t>(sample_time));
  for (std::size_t j = 0; j < visibleChannels_.size(); ++j)
    setCell(n, static_cast<std::uint32_t>(j + 1), std::bit_cast<std::uint32_t>(visibleChannels_[j]->value.get()));
  // Raised after the row is written, because the change handler announces rows up to this count.
  sample_count.value.set(n + 1);
}

void TableWindowAcquisition::onSampleCount() {
  std::lock_guard<std::recursive_mutex> lock(acquisitionMutex_);
  const std::uint32_t count = sample_count.value.get();
  if (count == 0) {
    if (latchedSize_ == 0) finish();
    return;
  }
  // Progress is held to the interval, but the last sample is reported at once, as the run ends
  // with it.
  if (std::chrono::steady_clock::now() - lastProgress_ >= kProgressInterval || count >= latchedSize_)
    reportProgress(count);
  if (count >= latchedSize_) finish();
}

void TableWindowAcquisition::reportProgress(std::uint32_t count) {
  // With 200 rows known and a count of 250, rows 200 to 249 are announced.
  const std::uint32_t rows = rowCount();
  // Rows beyond the count were loaded by someone else: only the count moves.
  if (rows < count) notifyRowsChanged(rows, count - 1);
  if (rows != count) config.row_count.value.set(count);
  lastProgress_ = std::chrono::steady_clock::now();
}

void TableWindowAcquisition::finish() {
  // Both flags are cleared before the event, so a listener can call collect() again, which refuses
  // while armed.
  armed.value.set(false);
  active.value.set(false);
  emit(kAcquisitionFinished);
}

void TableWindowAcquisition::applyButtonStates() {
  const bool is_armed = armed.value.get();
  const bool is_active = active.value.get();
  collect_button.readonly.set(is_armed);
  collect_button.spinning.value.set(is_armed);
  // armed covers the whole run, so it is tested first: blue is idle, gold waits for the trigger,
  // green collects.
  collect_button.color.set(!is_armed ? "blue" : is_active ? "green" : "gold");
  cancel_button.readonly.set(!is_armed);
  cancel_button.color.set(is_armed ? "red" : "gray");
  // Clearing is blocked during a run, as poll() goes on writing rows by its own count.
  clear_button.readonly.set(is_armed);
}

HTML& TableWindowAcquisition::renderContentHTML(HTML& element) const {
  buffer_size.renderPreviewHTML(element).addClass("bp5-inline compact");
  sample_count.renderPreviewHTML(element).addClass("bp5-inline compact");
  start_trigger.renderDetailsHTML(element);
  return element;
}

HTML& TableWindowAcquisition::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  collect_button.renderInputHTML(summary);
  cancel_button.renderInlineHTML(summary);
  clear_button.renderInlineHTML(summary);
  renderPageButtonHTML(*this, summary);
  return summary;
}
