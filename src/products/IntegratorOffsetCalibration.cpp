#include "products/IntegratorOffsetCalibration.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include "core/member.h"
#include "devices/PinMappingIO.h"
#include "formats/HTML.h"

namespace {

VTree offset_calibration_flag(Vertex* owner, const char* name) {
  return member::tree(owner, name).set("format", ".4f").set("detail", "Collecing").set("value", "false");
}

VTree offset_calibration_sequence(Vertex* owner, const char* name, const char* label, const char* start_detail) {
  return member::tree(owner, name, label, "Sequence to calibrate.")
      .set("start_button/detail", start_detail)
      .set("start_button/confirm/value", "true")
      .set("start_button/icon", "alignment-horizontal-center")
      .set("start_button/color", "blue")
      .set("stop_button/color", "red");
}

VTree offset_calibration_clear(Vertex* owner, const char* name, const char* detail) {
  return member::tree(owner, name, "Clear", detail)
      .set("color", "orange")
      .set("icon", "reset")
      .set("confirm/value", "true");
}

VTree offset_calibration_coefficient(Vertex* owner, const char* name, const char* units) {
  return member::tree(owner, name)
      .set("units", units)
      .set("store", "calibration")
      .set("permissions", "develop")
      .set("hidden", "true");
}

// A frequency an offset can be computed for.
bool offset_calibration_usable(double f) { return std::isfinite(f) && f > 0.0; }

void offset_calibration_label(Node& node, const std::string& label) {
  if (node.label.isUnset() || node.label.get() != label) node.label.set(label);
}

}  // namespace

// ------------------------------------------------------------------ channel coefficients

template <typename T, std::size_t N, std::size_t R>
IntegratorOffsetCalibration<IOArray<T, N>, N, R>::ChannelCoefficients::ChannelCoefficients(const VTree& tree)
    : Node(tree),
      leakage(offset_calibration_coefficient(this, "leakage", "pA")),
      injection(offset_calibration_coefficient(this, "injection", "pC")) {}

template <typename T, std::size_t N, std::size_t R>
IntegratorOffsetCalibration<IOArray<T, N>, N, R>::ChannelCoefficients::~ChannelCoefficients() = default;

// ------------------------------------------------------------------ calibration

template <typename T, std::size_t N, std::size_t R>
IntegratorOffsetCalibration<IOArray<T, N>, N, R>::IntegratorOffsetCalibration(const VTree& tree,
                                                                             AnalogIO& integration_frequency,
                                                                             AnalogIO& sample_frequency,
                                                                             SelectIO& range, IOArray<T, N>& inputs)
    : Node(tree),
      integration_frequency_(integration_frequency),
      sample_frequency_(sample_frequency),
      range_(range),
      inputs_(inputs),
      channel_coefficients(VTree(this).set("name", "channel_cofficient_").set("detail", "Coefficient").set("hidden", "true")),
      measured_input(member::tree(this, "measured_input", "Measured Input", "The measured input from ios")
                         .set("format", "+.4f")
                         .set("units", "V")
                         .set("readonly", "true"),
                     &inputs[N - 1]),
      current_range_sequence(offset_calibration_sequence(this, "current_range_sequence", "Current Range",
                                                         "Recalibrates Current Range")),
      all_ranges_sequence(
          offset_calibration_sequence(this, "all_ranges_sequence", "All Ranges", "Recalibrates All Ranges")),
      frequency_maximum(member::tree(this, "frequency_maximum")
                            .set("detail", "Frequency will be set to collect injection")
                            .set("value", "2000")),
      frequency_nodes(member::tree(this, "frequency_nodes")
                          .set("detail", "frequency nodes will be used for calibration")
                          .set("value", "1,4,8,32,64,300,600,1000,1200,1400,1600,2000")
                          .set("readonly", "true")
                          .set("hidden", "true")),
      frequency_node_index(member::tree(this, "frequency_node_index")
                               .set("detail", "Current index of converion_frequency in frequency_nodes")
                               .set("value", "0")
                               .set("readonly", "true")
                               .set("hidden", "true")),
      adc_range_index(member::tree(this, "adc_range_index")
                          .set("detail", "Current index count from 0 of selected adc range")
                          .set("value", "0")
                          .set("readonly", "true")
                          .set("hidden", "true")),
      collecting(offset_calibration_flag(this, "collecting")),
      current_range_collecting(offset_calibration_flag(this, "current_range_collecting")),
      all_ranges_collecting(offset_calibration_flag(this, "all_ranges_collecting")),
      background_offsets(VTree(this)
                             .set("name", "background_offsets")
                             .set("format", ".6f")
                             .set("units", "pC")
                             .set("detail",
                                  "The offset includes injection & leakage corresponding to conversion frequency.")
                             .set("value", "0")),
      current_range_progress(
          member::tree(this, "current_range_progress", "Status").set("value", "0").set("readonly", "true")),
      all_ranges_progress(member::tree(this, "all_ranges_progress", "Status").set("value", "0").set("readonly", "true")),
      clear_range_data(offset_calibration_clear(this, "clear_range_data", "Reset  offset of all channel in current range.")),
      clear_all_ranges(offset_calibration_clear(this, "clear_all_ranges", "Reset offset of all channel & all range.")),
      current_range_run_(*this, current_range_sequence),
      all_ranges_run_(*this, all_ranges_sequence) {
  frequency_nodes.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // Initialisation sizes the arrays once every stored value is in.
    if (!isInitialized()) return;
    resizeCoefficients();
    selectFrequencyNode();
    // K changed, so the position of the present node and range did too.
    reindexCoefficients();
    updateOffsets();
  });
  frequency_node_index.value.get(EVENT_VALUE_CHANGED).connect([this] { reindexCoefficients(); });
  adc_range_index.value.get(EVENT_VALUE_CHANGED).connect([this] { reindexCoefficients(); });
  current_range_collecting.value.get(EVENT_VALUE_CHANGED).connect([this] { updateCollecting(); });
  all_ranges_collecting.value.get(EVENT_VALUE_CHANGED).connect([this] { updateCollecting(); });
  clear_range_data.get(EVENT_IO_PRESSED).connect([this] {
    clearRange(adc_range_index.value.get());
    updateOffsets();
    current_range_progress.value.set(0.0);
  });
  clear_all_ranges.get(EVENT_IO_PRESSED).connect([this] {
    for (unsigned r = 0; r < R; ++r) clearRange(r);
    updateOffsets();
    all_ranges_progress.value.set(0.0);
  });
  this->get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

template <typename T, std::size_t N, std::size_t R>
IntegratorOffsetCalibration<IOArray<T, N>, N, R>::~IntegratorOffsetCalibration() {
  for (const Disconnector& disconnect : foreign_) disconnect();
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::onInitialized() {
  // The board's IOs outlive this node (the owner guarantees it).
  foreign_.push_back(integration_frequency_.value.get(EVENT_VALUE_CHANGED).connect([this] {
    selectFrequencyNode();
    // The offset belongs to the frequency itself, not only to its node.
    updateOffsets();
  }));
  foreign_.push_back(range_.value.get(EVENT_VALUE_CHANGED).connect([this] { selectRangeIndex(); }));
  resizeCoefficients();
  selectFrequencyNode();
  selectRangeIndex();
  reindexCoefficients();
  updateOffsets();
  current_range_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] {
    current_range_run_.begin();
    keepCoefficients(current_range_run_);
    queueCurrentRangeSequence(current_range_sequence);
  });
  all_ranges_sequence.get(static_cast<Events>(EVENT_SEQUENCE_QUEUE)).connect([this] { queueAllRanges(); });
  for (std::size_t c = 0; c < N; ++c) {
    const std::string n = std::to_string(c + 1);
    offset_calibration_label(channel_coefficients[c].leakage, "Leakage " + n);
    offset_calibration_label(channel_coefficients[c].injection, "Injection " + n);
    offset_calibration_label(background_offsets[c], "Offset " + n);
  }
  for (std::size_t c = 0; c < N; ++c) {
    channel_coefficients[c].leakage.value.get(EVENT_VALUE_CHANGED).connect([this, c] { updateOffset(c); });
    channel_coefficients[c].injection.value.get(EVENT_VALUE_CHANGED).connect([this, c] { updateOffset(c); });
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::updateOffsets() {
  const double f = integration_frequency_.value.get();
  if (!offset_calibration_usable(f)) return;
  const double reciprocal = 1.0 / f;
  for (std::size_t c = 0; c < N; ++c) {
    const ChannelCoefficients& channel = channel_coefficients[c];
    background_offsets[c].value.set(channel.injection.value.get() + reciprocal * channel.leakage.value.get());
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::updateOffset(std::size_t c) {
  const double f = integration_frequency_.value.get();
  if (!offset_calibration_usable(f)) return;
  const ChannelCoefficients& channel = channel_coefficients[c];
  background_offsets[c].value.set(channel.leakage.value.get() / f + channel.injection.value.get());
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::selectFrequencyNode() {
  const std::vector<double> nodes = frequency_nodes.value.get();
  const double f = integration_frequency_.value.get();
  unsigned index = 0;
  for (std::size_t k = nodes.size(); k-- > 0;) {
    if (nodes[k] <= f) {
      index = static_cast<unsigned>(k);
      break;
    }
  }
  frequency_node_index.value.set(index);
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::selectRangeIndex() {
  const std::string selected = range_.value.get();
  const std::vector<ButtonIO*> options = sortedOptions(range_);
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i]->getName() == selected) {
      adc_range_index.value.set(static_cast<unsigned>(i));
      return;
    }
  }
}

template <typename T, std::size_t N, std::size_t R>
std::vector<ButtonIO*> IntegratorOffsetCalibration<IOArray<T, N>, N, R>::sortedOptions(const SelectIO& select) {
  std::vector<ButtonIO*> options;
  for (Node* child : select.childNodes())
    if (auto* button = dynamic_cast<ButtonIO*>(child)) options.push_back(button);
  return options;
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::reindexCoefficients() {
  const unsigned index = frequency_node_index.value.get() +
                         adc_range_index.value.get() * static_cast<unsigned>(nodeCount());
  for (ChannelCoefficients& channel : channel_coefficients) {
    channel.leakage.setIndex(index);
    channel.injection.setIndex(index);
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::resizeCoefficients() {
  const std::size_t size = R * nodeCount();
  for (ChannelCoefficients& channel : channel_coefficients) {
    for (IndexedIO<double>* io : {&channel.leakage, &channel.injection}) {
      std::vector<double> elements = io->value_array.value.get();
      if (elements.size() == size && !io->value_array.value.isUnset()) continue;
      elements.resize(size, 0.0);
      io->value_array.value.set(elements);
    }
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::clearRange(unsigned range) {
  const std::size_t count = nodeCount();
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned index = static_cast<unsigned>(k + count * range);
    for (ChannelCoefficients& channel : channel_coefficients) {
      for (IndexedIO<double>* io : {&channel.leakage, &channel.injection}) {
        io->setIndex(index);
        std::vector<double> elements = io->value_array.value.get();
        if (index >= elements.size() || elements[index] == 0.0) continue;
        elements[index] = 0.0;
        io->value_array.value.set(elements);
      }
    }
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::updateCollecting() {
  const bool any = current_range_collecting.isTrue() || all_ranges_collecting.isTrue();
  collecting.value.set(any);
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::keepCoefficients(CalibrationRun& run) {
  for (ChannelCoefficients& channel : channel_coefficients) {
    run.keep(channel.leakage.value_array.value);
    run.keep(channel.injection.value_array.value);
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::resync() {
  // A run that ended early may leave the indexes where its clear put them, or
  // arrays of another node count put back by its snapshot.
  resizeCoefficients();
  reindexCoefficients();
  updateOffsets();
}

template <typename T, std::size_t N, std::size_t R>
CalibrationRun* IntegratorOffsetCalibration<IOArray<T, N>, N, R>::activeRun() {
  if (current_range_run_.active()) return &current_range_run_;
  if (all_ranges_run_.active()) return &all_ranges_run_;
  return nullptr;
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::startMeasurement() {
  // Up before the await that follows looks at it.
  measured_input.collecting.value.set(true);
  measured_input.startMeasurement();
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::finishCurrentRange() {
  current_range_collecting.value.set(false);
  sample_frequency_.value.set(10.0);
  if (unit_select) unit_select->value.set("na");
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::queueCurrentRangeSequence(Sequence& sequence) {
  CalibrationRun* run = nullptr;
  if (&sequence == static_cast<Sequence*>(&current_range_sequence) && current_range_run_.active())
    run = &current_range_run_;
  queueCurrentRange(sequence, run);
  // The last step; in a run it is the step that a failure or a stop also runs.
  if (run)
    run->addRestore([this] {
      finishCurrentRange();
      resync();
    });
  else
    sequence.emplaceBackTask([this] { finishCurrentRange(); });
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::queueCurrentRange(Sequence& sequence, CalibrationRun* run) {
  const std::size_t count = nodeCount();
  auto await_measurement = [this, &sequence, run](std::string what) {
    auto done = [this] { return !measured_input.collecting.value.get(); };
    if (run)
      run->addAwait(std::move(done), kMeasurementTimeoutMs, 50, std::move(what));
    else
      sequence.addAwait(std::move(done), kMeasurementTimeoutMs, 50);
  };
  // 1
  sequence.emplaceBackTask([this] {
    clearRange(adc_range_index.value.get());
    updateOffsets();
    current_range_progress.value.set(0.0);
    if (mapping_select) mapping_select->value.set("default_mapping");
    if (unit_select) unit_select->value.set("pc");
    current_range_collecting.value.set(true);
  });
  // 2 to 7: the baseline at the maximum frequency.
  sequence.addWait(300);
  sequence.emplaceBackTask([this] {
    integration_frequency_.value.set(frequency_maximum.value.get());
    sample_frequency_.value.set(1.0);
    measured_input.sample_count.value.set(2u);
  });
  sequence.addWait(200);
  sequence.emplaceBackTask([this] { startMeasurement(); });
  await_measurement("the baseline measurement at " + frequency_maximum.value.toText() + " Hz");
  sequence.emplaceBackTask([this, count] {
    for (std::size_t c = 0; c < N; ++c) baseline[c] = static_cast<double>(inputs_[c].value.get());
    current_range_progress.value.set(1.0 / static_cast<double>(count + 1));
  });
  // 8 to 12 for every node.
  for (std::size_t k = 0; k < count; ++k) {
    const std::string node = "node " + std::to_string(k + 1);
    sequence.emplaceBackTask([this, run, k, node](Sequence::Continuation next) {
      const std::vector<double> nodes = frequency_nodes.value.get();
      if (k >= nodes.size()) {
        next(run ? run->fail("the " + node + ", no longer in the frequency nodes") : 1);
        return;
      }
      sample_frequency_.value.set(1.0);
      integration_frequency_.value.set(nodes[k]);
      // The node index may already have been k: show element k of the range.
      reindexCoefficients();
      next(1);
    });
    sequence.addWait(200);
    sequence.emplaceBackTask([this] { startMeasurement(); });
    await_measurement("the measurement at the " + node);
    sequence.emplaceBackTask([this, run, k, count, node](Sequence::Continuation next) {
      const std::vector<double> nodes = frequency_nodes.value.get();
      if (k >= nodes.size()) {
        next(run ? run->fail("the " + node + ", no longer in the frequency nodes") : 1);
        return;
      }
      const double f = nodes[k];
      const double maximum = frequency_maximum.value.get();
      for (std::size_t c = 0; c < N; ++c) {
        const double x = static_cast<double>(inputs_[c].value.get());
        channel_coefficients[c].injection.value.set(baseline[c]);
        channel_coefficients[c].leakage.value.set(f <= maximum ? (x - baseline[c]) * f : 0.0);
      }
      current_range_progress.value.set(static_cast<double>(k + 2) / static_cast<double>(count + 1));
      next(1);
    });
  }
}

template <typename T, std::size_t N, std::size_t R>
void IntegratorOffsetCalibration<IOArray<T, N>, N, R>::queueAllRanges() {
  all_ranges_run_.begin();
  keepCoefficients(all_ranges_run_);
  SequenceNode& sequence = all_ranges_sequence;
  std::vector<ButtonIO*> visible;
  for (ButtonIO* option : sortedOptions(range_))
    if (!option->hidden.get()) visible.push_back(option);
  const std::size_t count = visible.size();
  sequence.emplaceBackTask([this] {
    all_ranges_collecting.value.set(true);
    all_ranges_progress.value.set(0.0);
  });
  for (std::size_t n = 1; n <= count; ++n) {
    const std::string name = visible[n - 1]->getName();
    sequence.emplaceBackTask([this, name] { range_.value.set(name); });
    sequence.addWait(500);
    // Each range ends with its own last step; the restore step ends the run.
    queueCurrentRange(sequence, &all_ranges_run_);
    sequence.emplaceBackTask([this] { finishCurrentRange(); });
    sequence.emplaceBackTask([this, n, count] {
      all_ranges_progress.value.set(static_cast<double>(n) / static_cast<double>(count));
    });
  }
  all_ranges_run_.addRestore([this] {
    finishCurrentRange();
    all_ranges_collecting.value.set(false);
    resync();
  });
}

template <typename T, std::size_t N, std::size_t R>
HTML& IntegratorOffsetCalibration<IOArray<T, N>, N, R>::renderContentHTML(HTML& element) const {
  for (const Node* node : std::initializer_list<const Node*>{&frequency_maximum, &frequency_nodes,
                                                             &integration_frequency_, &range_})
    node->renderPreviewHTML(element).addClass("bp5-inline compact");

  auto controls = [&element](const char* legend, const SequenceNode& sequence, const ButtonIO& clear) {
    HTML& row = element.addFieldset("", legend).addRow("gaps align-center justify-between");
    sequence.start_button.renderInputHTML(row).addClass("bp5-inline compact");
    sequence.stop_button.renderInputHTML(row).addClass("bp5-inline compact");
    clear.renderInputHTML(row).addClass("bp5-inline compact");
  };
  controls(" Current Range", current_range_sequence, clear_range_data);
  element.addHr();
  controls(" All Ranges", all_ranges_sequence, clear_all_ranges);
  current_range_progress.renderPreviewHTML(element);
  all_ranges_progress.renderPreviewHTML(element);

  HTML& data = element.addSection("", "Data", "prescription");
  for (std::size_t c = 0; c < N; ++c) {
    HTML& channel = data.addSection("", "Channel " + std::to_string(c + 1));
    channel_coefficients[c].injection.renderFormGroupHTML(channel, "Injection").addClass("bp5-inline compact");
    channel_coefficients[c].leakage.renderFormGroupHTML(channel, "Leakage").addClass("bp5-inline compact");
    background_offsets[c].renderFormGroupHTML(channel, "Offset").addClass("bp5-inline compact");
  }
  return element;
}

template class IntegratorOffsetCalibration<IOArray<AnalogInIO, 256u>, 256u, 8u>;
template class IntegratorOffsetCalibration<IOArray<AnalogInIO, 128u>, 128u, 8u>;
template class IntegratorOffsetCalibration<IOArray<AnalogInIO, 4u>, 4u, 8u>;
template class IntegratorOffsetCalibration<IOArray<DDC112AnalogInIO, 2u>, 2u, 8u>;
