/*
 * Walks an operator through a preset list of beam energies, fits each acquired beam, judges it
 * against a tolerance and stores the run on request. Button handlers post the run or a single-beam
 * retake to a dedicated thread, which asks for each beam, starts the acquisition and polls flags.
 * The acquisition's finished event queues the analysis, which writes the result row and raises
 * beam_done to release that thread. Both sides share the overview's columns, held last beam first,
 * so the thread drains the node queue before it reads them.
 */
#include "products/gql/GQLRunPreset.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_windows.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

constexpr std::size_t kRunPresetChannels = GQLDataSet::kChannels;
// The flow polls its flags at this period; no condition variable is used,
// as the flags are set from handlers that must not block.
constexpr long kPollPeriodNs = 10'000'000;

// Throws instead of returning null, because the constructor binds the result to a reference and
// hands it to the windows.
GQL& run_preset_product(const VTree& tree) {
  auto* product = dynamic_cast<GQL*>(tree.parent());
  if (!product) throw std::invalid_argument("the run preset workspace is made as a child of a beam-range product");
  return *product;
}

// Element n - 1 - k of a column: beam k.
template <typename T>
T run_preset_row(const std::vector<T>& column, std::size_t k, T fallback = T()) {
  // The bounds test comes first, so a short or empty column gives the fallback and the subtraction
  // cannot wrap. With five rows, beam 0 is element 4 and beam 4 is element 0.
  return k < column.size() ? column[column.size() - 1 - k] : fallback;
}

// snprintf cuts text at 47 characters; "%d / %d" needs at most 25 with two 32-bit ints.
std::string run_preset_count(const char* format, int a, int b) {
  char text[48];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// "Pass" or "Fail" from the verdict the run left, whatever its case; " "
// for anything else (a stored run shown from the history, "not complete").
std::string run_preset_verdict(std::string verdict) {
  // Taking each character as unsigned char matters: tolower is undefined for the negative values
  // that plain char can give.
  std::transform(verdict.begin(), verdict.end(), verdict.begin(), [](unsigned char c) { return std::tolower(c); });
  if (verdict == "pass") return "Pass";
  if (verdict == "fail") return "Fail";
  return " ";
}

// A blank replaces empty text, so saveRun() does not store an empty string in the result and
// collect time columns.
std::string run_preset_text_or_blank(const std::string& text) { return text.empty() ? " " : text; }

}  // namespace

// ------------------------------------------------------------------ workspace

GQLRunPreset::GQLRunPreset(const VTree& tree)
    : Component(VTree().set("label", "Run Preset").set("detail", "Run Preset Workspace").merge(tree)),
      database(GQL::kDatabasePath),
      product_(run_preset_product(tree)),
      run_preset_save(member::hooked(member::tree(this, "run_preset_save", "Save")
                                         .set("icon", "saved")
                                         .set("readonly", "true"),
                                     EVENT_IO_PRESSED, [this] { onSave(); })),
      run_preset_restart(member::tree(this, "run_preset_restart", "Restart", "Restart Run Preset Check.")
                             .set("icon", "repeat")
                             .set("color", "green")
                             .set("confirm/value", "true")),
      retake(member::tree(this, "retake", "Retake", "Retake selected run preset.")
                 .set("icon", "hurricane")
                 .set("color", "blue")
                 .set("readonly", "true")),
      run_preset_stop(member::tree(this, "run_preset_stop", "Stop", "Stop the processing.")
                          .set("icon", "stop")
                          .set("color", "red")
                          .set("readonly", "true")),
      alert_setup_beam(member::hooked(member::tree(this, "alert_setup_beam").set("color", "gold"), EVENT_VALUE_CHANGED,
                                      [this] { onAlertChanged(); })),
      run_preset_overview(member::tree(this, "run_preset_overview", "Overview")),
      run_preset_detailed(member::tree(this, "run_preset_detailed", "Detailed")),
      process_run_preset(member::tree(this, "process_run_preset", "Process Run Preset",
                                      "The thread dedicated to processing Run Preset task.")
                             .set("hidden", "true")),
      window(member::tree(this, "window"), product_),
      histogram_window(member::tree(this, "histogram_window", "Run Preset").set("icon", "timeline-bar-chart"),
                       product_),
      overview_window(member::tree(this, "overview_window", "Overview").set("icon", "panel-stats"), product_) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLRunPreset::~GQLRunPreset() = default;

// closing_ goes up before the base class stops, so that a wait loop on the run's thread sees
// pause() return false and leaves instead of polling on during shutdown.
void GQLRunPreset::stop0() {
  closing_.store(true);
  Component::stop0();
}

// Connections that reach into the product's other members are made here, on the initialised event,
// and not in the constructor, where the product may still be under construction.
void GQLRunPreset::onInitialised() {
  TableWindowAcquisition& acquisition = product_.run_preset_acquisition;
  // The capture refers to the product's acquisition object, not to the local name, so it stays
  // valid after this function returns.
  product_.adc.get(EV370ADC::EVENT_UPDATE).connect([&acquisition] { acquisition.poll(); });
  product_.adc.sample_period.value.pipe(acquisition.sample_period);
  IO<unsigned int>& samples = product_.run_preset_settings.numbers_of_sample;
  // The stored count is copied once by hand, because the handler connected next sees only later
  // changes.
  acquisition.buffer_size.value.set(static_cast<unsigned int>(samples.value.get()));
  samples.value.get(EVENT_VALUE_CHANGED).connect([this] { onSampleCountChanged(); });

  RunPresetOverview& overview = run_preset_overview;
  overview.run_preset_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { onSelectionChanged(); });
  product_.detector_data.detector_selection.value.get(EVENT_VALUE_CHANGED).connect([this] { onSelectionChanged(); });
  overview.selected_row_index.value.get(EVENT_VALUE_CHANGED).connect([this] { onRowSelected(); });

  // First fill of the bars; later changes of program or detector refill them through the handlers
  // connected below.
  loadExpectedBars();

  overview.selected_run_preset_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { onProgramSelected(); });
  overview.selected_detector_mode.value.get(EVENT_VALUE_CHANGED).connect([this] { onDetectorSelected(); });
  run_preset_detailed.selected_run_preset_name.value.get(EVENT_VALUE_CHANGED).connect([this] { onHistorySelected(); });
  product_.run_preset_settings.get(EVENT_VALUE_CHANGED).connect([this] { onProgramsChanged(); });
  run_preset_stop.get(EVENT_IO_PRESSED).connect([this] { onStop(); });
  run_preset_restart.get(EVENT_IO_PRESSED).connect([this] { onRestart(); });
  retake.get(EVENT_IO_PRESSED).connect([this] { onRetake(); });
  acquisition.get(TableWindowAcquisition::kAcquisitionFinished).connect([this] { onAcquisitionComplete(); });
}

// ------------------------------------------------------------------ handlers

void GQLRunPreset::onSave() {
  // The history reloads after the store so that it can show the new run. Save then stays locked
  // until a run, a retake or a stop unlocks it.
  saveRun();
  run_preset_save.readonly.set(true);
  run_preset_detailed.loadHistory();
}

// Clearing the alert's value is the operator's go-ahead: promptBeam() loops until this handler
// drops awaiting_operator. A change that leaves the value set is ignored.
void GQLRunPreset::onAlertChanged() {
  if (!alert_setup_beam.value.get()) awaiting_operator.store(false);
}

// The program's rows are loaded before the run is posted, and the run's first awaitQueuedJobs()
// waits for them. The run goes to its own thread because it blocks for as long as the operator and
// the acquisition take. A press during a run does nothing.
void GQLRunPreset::onRestart() {
  if (processing.load()) return;
  run_preset_overview.loadProgramBeams();
  boost::asio::post(process_run_preset.ioContext(), [this] { runPreset(); });
}

// The selected row must be a beam of the loaded program: with five beams, rows 0 to 4 are
// accepted, while -1 (no selection) and 5 return without effect.
void GQLRunPreset::onRetake() {
  if (processing.load()) return;
  const int row = run_preset_overview.selected_row_index.value.get();
  const std::size_t beams = run_preset_overview.nominal_energy.value.get().size();
  if (row < 0 || static_cast<std::size_t>(row) >= beams) return;
  run_preset_overview.resetHeader();
  boost::asio::post(process_run_preset.ioContext(), [this] { retakeBeam(); });
}

// Only raises a flag. promptBeam() sees it while it polls for the end of an acquisition and
// unwinds on the run's own thread. A press with nothing in progress is dropped, so it cannot end a
// later run.
void GQLRunPreset::onStop() {
  if (!stop_requested.load() && processing.load()) stop_requested.store(true);
}

// The flags gate the analysis, which is queued as a node job and not run inside the event.
void GQLRunPreset::onAcquisitionComplete() {
  if (collecting.load() || beam_done.load()) Node::post([this] { analyzePresetBeam(); });
}

// Limits the count to 1 up to rowCapacity() and writes it back, so the setting shows what the
// acquisition uses. With a capacity of 1000, 0 becomes 1 and 1500 becomes 1000. If the write-back
// raises the change event again, the limited value maps to itself and the recursion ends.
void GQLRunPreset::onSampleCountChanged() {
  IO<unsigned int>& samples = product_.run_preset_settings.numbers_of_sample;
  const unsigned int n = samples.value.get();
  const unsigned int capacity = product_.run_preset_acquisition.rowCapacity();
  const unsigned int m = n > capacity ? capacity : n < 1 ? 1u : n;
  samples.value.set(m);
  product_.run_preset_acquisition.buffer_size.value.set(m);
}

// A new program or detector leaves nothing to save or stop. The row goes to -1, the value that
// onRowSelected() and onRetake() treat as no selection.
void GQLRunPreset::onSelectionChanged() {
  run_preset_save.readonly.set(true);
  run_preset_stop.readonly.set(true);
  run_preset_overview.selected_row_index.value.set(-1);
}

// Unlocks Retake for a row inside the program while the Gaussian fit is enabled. The processing
// test is needed because promptBeam() sets the row itself, which would otherwise unlock the button
// during a run.
void GQLRunPreset::onRowSelected() {
  if (processing.load()) return;
  if (!product_.gaussian_fit.enabled.value.get()) return;
  const int row = run_preset_overview.selected_row_index.value.get();
  const std::size_t beams = run_preset_overview.nominal_energy.value.get().size();
  retake.readonly.set(row < 0 || static_cast<std::size_t>(row) >= beams);
}

// A settings change can rename the selected program. Passing its current label on reaches
// onProgramSelected() through the value's change event, which reloads the bars.
void GQLRunPreset::onProgramsChanged() {
  run_preset_overview.selected_run_preset_mode.value.set(run_preset_overview.run_preset_mode.getSelectedLabel());
}

// Keeps the history on the same program as the overview, then reloads the bars, which are looked
// up by this name.
void GQLRunPreset::onProgramSelected() {
  run_preset_detailed.selected_run_preset_mode.value.set(run_preset_overview.selected_run_preset_mode.value.get());
  run_preset_overview.loadRun("");
  loadExpectedBars();
}

// The bars depend on the detector too, as loadExpectedBars() places energies through the
// detector's calibrations.
void GQLRunPreset::onDetectorSelected() {
  run_preset_detailed.selected_detector_mode.value.set(run_preset_overview.selected_detector_mode.value.get());
  run_preset_overview.loadRun("");
  loadExpectedBars();
}

// A negative row means that no history entry is selected, so a name change alone does not replace
// the run on show.
void GQLRunPreset::onHistorySelected() {
  if (run_preset_detailed.selected_row_index.value.get() < 0) return;
  run_preset_overview.loadRun(run_preset_detailed.selected_run_preset_name.value.get());
}

// ------------------------------------------------------------------ the run

bool GQLRunPreset::pause() const {
  // Sleeps 10 ms, then tells whether the component is still open; a loop that gets false must
  // leave. A signal can end nanosleep early, which only makes the next poll come sooner.
  timespec period{0, kPollPeriodNs};
  nanosleep(&period, nullptr);
  return !closing_.load();
}

// Posts a marker and waits until it has run; jobs posted before it have then run too, provided the
// queue is served in order. Call it from the run's thread: inside a node job it could wait for a
// marker that cannot start. False means the component is closing.
bool GQLRunPreset::awaitQueuedJobs() {
  // Shared ownership keeps the flag alive for the marker when closing makes this function return
  // first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  Node::post([done] { done->store(true); });
  while (!done->load())
    if (!pause()) return false;
  return true;
}

// Both choices feed onSelectionChanged(), which drops the row selection and disables Stop, so they
// stay locked while a beam is being measured.
void GQLRunPreset::lockChoices(bool locked) {
  product_.detector_data.detector_selection.readonly.set(locked);
  run_preset_overview.run_preset_mode.readonly.set(locked);
}

// Runs on the process_run_preset thread. For each beam, promptBeam() returns once
// analyzePresetBeam() has judged it; the loop then copies the fit for the chart and moves the
// progress on. A false from awaitQueuedJobs() means closing, so those exits leave the controls as
// they are.
void GQLRunPreset::runPreset() {
  RunPresetOverview& overview = run_preset_overview;
  processing.store(true);
  lockChoices(true);
  retake.readonly.set(true);
  run_preset_stop.readonly.set(false);
  overview.running.value.set(true);
  run_preset_restart.spinning.value.set(true);
  overview.run_preset_progress_bar.value.set(0.0);
  overview.run_preset_progress_bar.color.set("green");

  // The program's rows, queued by the restart, are in place from here on.
  if (!awaitQueuedJobs()) return;
  // The number of nominal energies is the program's length. It is read after the queue has
  // drained, as the column could still hold the previous rows before that.
  const int n = static_cast<int>(overview.nominal_energy.value.get().size());
  overview.beam_complete_status.value.set(run_preset_count("%d / %d", 0, n));
  overview.gaussian_fit_vector.clear();
  // From here on, onAcquisitionComplete() treats a finished acquisition as a beam of this run.
  collecting.store(true);

  // An empty program takes 0 here to avoid a division by zero, and skips the loop. With four beams
  // the step is 0.25, so the bar stands at 0.5 after the second.
  const float step = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
  for (int i = 1; i <= n; ++i) {
    const int k = i - 1;
    // After a stop, takeStopPath() has already reset the flags and the locks; the restart button's
    // spinner is this function's own to clear.
    if (!promptBeam(k)) {
      run_preset_restart.spinning.value.set(false);
      overview.running.value.set(false);
      return;
    }
    // The row the analysis queued is in place from here on.
    if (!awaitQueuedJobs()) return;
    const auto beam = static_cast<std::size_t>(k);
    // Each beam adds four values in this fixed order, so beam k starts at element 4k. The chart
    // reads the vector through its measured-data attribute, so a change of order must be made
    // there as well.
    for (const AnalogVectorIO* column : {&overview.centroid, &overview.sigma, &overview.amplitude,
                                         &overview.theoretical_sigma})
      overview.gaussian_fit_vector.append(run_preset_row(column->value.get(), beam, 0.0));
    overview.run_preset_progress_bar.value.set(static_cast<double>(static_cast<float>(i) * step));
    overview.beam_complete_status.value.set(run_preset_count("%d / %d", i, n));
  }

  // The verdict is set before Save unlocks, because saveRun() stores run_preset_result.
  updateVerdict();
  processing.store(false);
  collecting.store(false);
  // Set outright, since n * step can miss 1 by a rounding error and an empty program never moves
  // the bar.
  overview.run_preset_progress_bar.value.set(1.0);
  lockChoices(false);
  retake.readonly.set(false);
  run_preset_save.readonly.set(false);
  run_preset_stop.readonly.set(true);
  run_preset_restart.spinning.value.set(false);
  overview.running.value.set(false);
}

// Measures one beam again and leaves the other rows alone. It follows the same steps as
// runPreset() for that beam, with Restart locked for the duration.
void GQLRunPreset::retakeBeam() {
  RunPresetOverview& overview = run_preset_overview;
  processing.store(true);
  collecting.store(true);
  lockChoices(true);
  run_preset_restart.readonly.set(true);
  run_preset_stop.readonly.set(false);
  overview.running.value.set(true);
  retake.spinning.value.set(true);
  overview.run_preset_progress_bar.value.set(0.0);
  overview.run_preset_progress_bar.color.set("blue");

  // The header reset queued nothing, but earlier row jobs may still wait.
  if (!awaitQueuedJobs()) return;
  // onRetake() checked this row when the button was pressed; promptBeam() checks it again before
  // using it.
  const int k = overview.selected_row_index.value.get();
  const double nominal = run_preset_row(overview.nominal_energy.value.get(), static_cast<std::size_t>(k), 0.0);
  // Resets the row's measured values and keeps its nominal energy, so that the old figures are not
  // taken for the new ones while the beam is awaited.
  overview.updateMessage(k, 0, "", nominal, 0, 0, 0, 0, 0, "");

  if (!promptBeam(k)) {
    retake.spinning.value.set(false);
    return;
  }
  if (!awaitQueuedJobs()) return;
  const std::size_t n = overview.nominal_energy.value.get().size();
  // The beam's four values can lie in the middle of the vector, so it is rebuilt from the rows,
  // beam 0 first. Retaking beam 2 changes elements 8 to 11; the others come back with the same
  // values.
  overview.gaussian_fit_vector.clear();
  for (std::size_t r = 0; r < n; ++r)
    for (const AnalogVectorIO* column : {&overview.centroid, &overview.sigma, &overview.amplitude,
                                         &overview.theoretical_sigma})
      overview.gaussian_fit_vector.append(run_preset_row(column->value.get(), r, 0.0));

  updateVerdict();
  processing.store(false);
  collecting.store(false);
  lockChoices(false);
  run_preset_restart.readonly.set(false);
  run_preset_stop.readonly.set(true);
  run_preset_save.readonly.set(false);
  retake.spinning.value.set(false);
  overview.running.value.set(false);
  overview.run_preset_progress_bar.value.set(1.0);
}

// Returns true once the beam is acquired and analysed; false for an index outside the program, on
// closing, or after a stop. There are two waits in a row: first for the operator to dismiss the
// alert, then for analyzePresetBeam() to raise beam_done.
bool GQLRunPreset::promptBeam(int k) {
  RunPresetOverview& overview = run_preset_overview;
  const std::vector<double> nominals = overview.nominal_energy.value.get();
  if (k < 0 || static_cast<std::size_t>(k) + 1 > nominals.size()) return false;
  const double energy = run_preset_row(nominals, static_cast<std::size_t>(k), 0.0);
  // analyzePresetBeam() takes the nominal energy from compare_energy, so it must be set before the
  // acquisition starts.
  overview.compare_energy.value.set(energy);

  // The flag goes up before the alert is queued: a dismissal that follows
  // the alert at once must find it set.
  awaiting_operator.store(true);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", energy);
  alert_setup_beam.postAlert(std::string("Please supply the beam with the Nominal Energy: ") + text + " MeV");
  while (awaiting_operator.load()) {
    // Set again on each poll, so a click on another row does not stick while the alert is up. The
    // analysis writes its result to the selected row.
    overview.selected_row_index.value.set(k);
    if (!pause()) return false;
  }

  // Cleared before the acquisition starts. The previous beam leaves the flag set, which would end
  // the wait at once; clearing it after the start could wipe out a quick finish and leave the loop
  // waiting.
  beam_done.store(false);
  product_.run_preset_acquisition.collect_button.value.set(true);
  while (!beam_done.load()) {
    if (!pause()) return false;
    if (stop_requested.load()) {
      takeStopPath();
      return false;
    }
  }
  return true;
}

// Both analysis flags drop before the cancel goes out, so a finish event that follows the cancel
// adds no row. Save unlocks because a partial run can be stored: stopped after 2 of 5 beams, it is
// saved with beam_complete 2 and beam_number 5.
void GQLRunPreset::takeStopPath() {
  stop_requested.store(false);
  collecting.store(false);
  beam_done.store(false);
  processing.store(false);
  run_preset_overview.running.value.set(false);
  product_.run_preset_acquisition.cancel_button.value.set(true);
  lockChoices(false);
  run_preset_overview.run_preset_progress_bar.color.set("red");
  run_preset_stop.readonly.set(true);
  run_preset_restart.readonly.set(false);
  retake.readonly.set(false);
  run_preset_save.readonly.set(false);
}

// ------------------------------------------------------------------ analysis

void GQLRunPreset::analyzePresetBeam() {
  // Runs as a node job. It totals each channel over the samples, fits a Gaussian across the
  // channels, converts the fit to beam quantities and writes the row for the beam that
  // promptBeam() asked for.
  GQL& gql = product_;
  TableWindowAcquisition& acquisition = gql.run_preset_acquisition;
  const std::string time = xtime::timestamp();
  const std::uint32_t samples = acquisition.sample_count.value.get();
  // Without samples there is nothing to fit: no row is written and beam_done stays down.
  if (samples == 0) return;

  // Each channel's column is the one the acquisition gave the channel's IO;
  // a channel without one, or suppressed, adds nothing.
  const std::vector<IO<float>*> visible = acquisition.visibleChannels();
  std::unordered_map<const IO<float>*, std::uint32_t> column_of;
  // Channel columns in the acquisition's table count from 1, so the first visible channel is
  // column 1, not 0.
  for (std::size_t j = 0; j < visible.size(); ++j) column_of.emplace(visible[j], static_cast<std::uint32_t>(j + 1));
  std::int64_t column[kRunPresetChannels];
  for (std::size_t c = 0; c < kRunPresetChannels; ++c) {
    const auto found = column_of.find(&gql.adc.channels[c]);
    // -1 marks a channel with nothing to add; the signed 64-bit type holds it beside the full
    // range of 32-bit column numbers.
    column[c] = found == column_of.end() ? -1 : found->second;
  }
  for (int entry : gql.adc.suppressed_channels.value.get()) {
    // The low 16 bits hold a channel number counted from 1, so an entry of 5 clears column[4].
    // Numbers outside the channel range, 0 included, are skipped, which keeps the index inside the
    // array.
    const unsigned channel = static_cast<unsigned>(entry) & 0xFFFFu;
    if (channel >= 1 && channel <= kRunPresetChannels) column[channel - 1] = -1;
  }
  // Channels without a column stay at 0, so the fit still gets one value per channel. Cells hold
  // the bit pattern of a float, which bit_cast restores: 0x3F800000 is 1.0, where a numeric
  // conversion would give 1065353216.
  float sums[kRunPresetChannels] = {};
  for (std::uint32_t s = 0; s < samples; ++s)
    for (std::size_t c = 0; c < kRunPresetChannels; ++c)
      if (column[c] >= 0) sums[c] += std::bit_cast<float>(acquisition.cell(s, static_cast<std::uint32_t>(column[c])));

  const float peak = *std::max_element(std::begin(sums), std::end(sums));
  // error_code is read after compute() has run, so that it belongs to this beam and not to the
  // last one.
  const bool fitted = gql.gql_gaussian_fit.compute(sums, peak) && gql.gql_gaussian_fit.error_code.value.get() == 0;
  float cal[kRunPresetChannels];
  for (std::size_t k = 0; k < kRunPresetChannels; ++k)
    cal[k] = static_cast<float>(gql.detector_data.calibrations[k].value.get());
  const float mean = gql.gql_gaussian_fit.mean.value.get();
  const float sigma = gql.gql_gaussian_fit.standard_deviation.value.get();
  // The amplitude passes through charge() first, so the amplitude column and quantities() get the
  // converted value, not the fit's raw height.
  const float amplitude = gql.charge(gql.gql_gaussian_fit.amplitude.value.get());
  const GQL::BeamQuantities q = GQL::quantities(mean, sigma, amplitude, 0.0f, cal, gql.detector_data.variantValue());

  // A failed fit, the base's or this beam's own, gives a row of zeros.
  const bool valid = fitted && gql.gaussian_fit.error_code.value.get() == 0;
  const double energy = valid ? q.mean_energy : 0.0;
  const double centroid = valid ? mean : 0.0;
  const double width = valid ? sigma : 0.0;
  const double charge = valid ? amplitude : 0.0;
  const double theoretical = valid ? q.theoretical_sigma : 0.0;

  const double nominal = run_preset_overview.compare_energy.value.get();
  // The comparison is strict and works both ways: with a tolerance of 0.5 and a nominal of 100,
  // 99.6 passes and 99.5 fails. The zero energy of a failed fit is judged in the same way, and a
  // NaN energy compares false and fails.
  const bool pass = gql.user_tolerances.mean_energy.value.get() > std::fabs(nominal - energy);
  run_preset_overview.updateMessage(run_preset_overview.selected_row_index.value.get(), static_cast<int>(samples),
                                    time, nominal, energy, centroid, width, charge, theoretical,
                                    pass ? "Pass" : "Fail");
  // Raised last: the row's update is queued by then, so the awaitQueuedJobs() that follows
  // promptBeam() covers it.
  beam_done.store(true);
}

// One failed beam, or one without a result, fails the whole run. The verdict is written in lower
// case; run_preset_verdict() turns it into the stored form.
void GQLRunPreset::updateVerdict() {
  const std::vector<std::string> results = run_preset_overview.result.value.get();
  const bool failed =
      std::any_of(results.begin(), results.end(), [](const std::string& r) { return r == "Fail" || r.empty(); });
  run_preset_overview.run_preset_result.value.set(failed ? "fail" : "pass");
  run_preset_overview.run_preset_result.color.set(failed ? "red" : "green");
}

// ------------------------------------------------------------------ expected bars

void GQLRunPreset::loadExpectedBars() {
  // Turns the program's energies into positions on the channel axis. A name with no rule returns
  // before the clear, so the bars already on show stay.
  const SqliteWrapper::Rows programs = database.query("SELECT * FROM run_preset_rule WHERE run_preset_name = ?;",
                                                      {run_preset_overview.selected_run_preset_mode.value.get()});
  if (programs.empty()) return;
  VectorIO<double>& bars = run_preset_overview.expected_bars;
  bars.clear();
  double cal[kRunPresetChannels];
  for (std::size_t k = 0; k < kRunPresetChannels; ++k) cal[k] = product_.detector_data.calibrations[k].value.get();
  for (const SqliteWrapper::Row& program : programs) {
    const auto beams = program.find("beam_number");
    // beam_number sets the loop count, so a rule where it is absent or not stored as INT is
    // skipped.
    if (beams == program.end() || beams->second.type != "INT") continue;
    // Counts down so that the bars are appended last beam first, like the overview's columns. A
    // program of three beams reads data2, data1, data0.
    for (int k = SqliteWrapper::cellInt(program, "beam_number") - 1; k >= 0; --k) {
      const double g = SqliteWrapper::cellReal(program, "data" + std::to_string(k));
      // An energy of zero or less stays at 0, below the first channel's position of 1.
      double h = 0.0;
      if (g > 0.0) {
        // Starting value for an energy above the last calibration, which is held at the last
        // channel.
        h = static_cast<double>(kRunPresetChannels);
        for (std::size_t j = 1; j < kRunPresetChannels; ++j) {
          if (g <= cal[j]) {
            // Interpolates between two neighbouring calibrations, with positions counted from 1.
            // If cal[4] is 50 and cal[5] is 60, an energy of 55 stops at j = 5 and gives 5 + 5 /
            // 10 = 5.5. An energy below cal[0] extrapolates to less than 1. The search relies on
            // calibrations in ascending order.
            h = static_cast<double>(j) + (g - cal[j - 1]) / (cal[j] - cal[j - 1]);
            break;
          }
        }
      }
      bars.append(h);
    }
  }
}

// ------------------------------------------------------------------ save

void GQLRunPreset::saveRun() {
  // Reads and checks the overview before building a statement, so an unreadable status or columns
  // that are too short end the save early.
  RunPresetOverview& overview = run_preset_overview;
  const std::string mode = overview.run_preset_mode.getSelectedLabel();
  const std::string detector = overview.selected_detector_mode.value.get();
  const std::string now = xtime::timestamp();
  // Keeps the text before the first space; without a space, find() gives npos and the whole text
  // is kept.
  const std::string date = now.substr(0, now.find(' '));

  int done = 0;
  int total = 0;
  char separator = 0;
  // "3 / 5" gives done 3, separator '/' and total 5. Text without both numbers matches fewer than
  // three fields and counts as unreadable.
  const bool readable =
      std::sscanf(overview.beam_complete_status.value.get().c_str(), "%d %c %d", &done, &separator, &total) == 3;
  const std::string name = mode + "_" + date + "_#" + std::to_string(product_.nextDailyId(date, true));
  const std::string result = run_preset_verdict(overview.run_preset_result.value.get());
  if (!readable) {
    logging::log(0, kSaveLogSource, kStatusUnreadableLine, "Error: ", "Failed to parse string_beam");
    return;
  }

  const std::vector<std::string> times = overview.time.value.get();
  const std::vector<std::string> results = overview.result.value.get();
  const std::vector<std::uint16_t> counts = overview.sample_count.value.get();
  const std::vector<double> numbers[] = {overview.nominal_energy.value.get(), overview.measured_energy.value.get(),
                                         overview.centroid.value.get(),       overview.sigma.value.get(),
                                         overview.amplitude.value.get(),      overview.theoretical_sigma.value.get()};
  // The shortest column limits the beams that can be stored. Beyond it, run_preset_row() would
  // fill the gaps with zeros and empty text, so a larger total is refused.
  std::size_t rows = std::min({times.size(), results.size(), counts.size()});
  for (const std::vector<double>& column : numbers) rows = std::min(rows, column.size());
  if (total < 0 || static_cast<std::size_t>(total) > rows) {
    logging::log(0, kSaveLogSource, kStatusUnreadableLine, "Error: ", "Run ", name, " counts ", total,
                 " beams but shows ", rows, "; nothing stored");
    return;
  }

  // The run's row goes first; the beams' rows refer to it by name through run_preset_name.
  std::vector<SqliteWrapper::Statement> statements{SqliteWrapper::statement(
      "INSERT INTO run_preset (name, result, beam_number, beam_complete, update_time, detector, mode_name) VALUES "
      "(?, ?, ?, ?, ?, ?, ?);",
      {name, result, total, done, now, detector, mode})};
  for (int j = 1; j <= total; ++j) {
    const auto k = static_cast<std::size_t>(j - 1);
    const std::string beam = date + "_#" + std::to_string(product_.nextDailyId(date, false));
    // The values must follow the order of the placeholders, with numbers[] supplying the six from
    // nominal_energy to theoretical_sigma. beam_type is a literal in the SQL, so 14 values fill 15
    // columns; change both lists together.
    SqliteWrapper::Values values{beam};
    for (const std::vector<double>& column : numbers) values.emplace_back(run_preset_row(column, k));
    values.emplace_back(run_preset_text_or_blank(run_preset_row(results, k)));
    // update_time is the moment of saving, the same for the whole run; collect_time, next, is the
    // beam's own time.
    values.emplace_back(now);
    values.emplace_back(run_preset_text_or_blank(run_preset_row(times, k)));
    values.emplace_back(detector);
    values.emplace_back(j);
    values.emplace_back(static_cast<int>(run_preset_row(counts, k)));
    values.emplace_back(name);
    statements.push_back(SqliteWrapper::statement(
        "INSERT INTO gql_main (name, nominal_energy, mean_energy, centroid, sigma, amplitude, theoretical_sigma, "
        "result, update_time, collect_time, beam_type, detector, order_number, sample_count, run_preset_name) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'Run Preset', ?, ?, ?, ?);",
        values));
  }
  // The run and its beams go in as one transaction, so that a failure does not leave a run with
  // part of its beams.
  if (!database.transaction(statements))
    logging::log(0, kSaveLogSource, kStatusUnreadableLine, "Error: ", "Failed to store run ", name);
}

// ------------------------------------------------------------------ histogram window

GQLRunPreset::HistogramWindow::HistogramWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLRunPreset::HistogramWindow::~HistogramWindow() = default;

HTML& GQLRunPreset::HistogramWindow::renderWindowHTML(HTML& element) const {
  // Stacks the live charge bars above a figure that sets the program's expected positions against
  // the measured fits. The figure gets the paths of its vectors, so their values are not part of
  // the markup.
  const GQL& gql = node();
  const RunPresetOverview& overview = gql.run_preset.run_preset_overview;
  const GQLDataSet& live = gql.current_data_set;
  HTML& outer = element.addColumn("gaps align-start");
  outer.setAttribute("style", "height: 100%; width: 100%;");

  HTML& upper = outer.addRow("gaps grow-1");
  upper.setAttribute("style", "width: 100%; height: 70%;");
  gql_windows::charge_bars(upper, gql, live, gql.detector_data.calibration_array)
      .setAttribute("suppress-channels", gql.adc.suppressed_channels.getPath());

  HTML& lower = outer.addRow("gaps grow-1");
  lower.setAttribute("style", "width: 100%; height: 30%;");
  HTML& figure = lower.addChild("figure");
  figure.setAttribute("style", "min-height: 22rem; width: inherit; height: 100%;");
  figure.addClass("grow-1");
  figure.setAttribute("visualization-mode", "gql_bars");
  figure.setAttribute("right-axis-label-visible", true);
  figure.setAttribute("right-axis-domain-mode", "fixed_soft");
  figure.setAttribute("right-axis-domain-max", 0.005);
  figure.setAttribute("right-axis-format", "0.4f");
  figure.setAttribute("right-axis-padding", 60);
  figure.setAttribute("right-axis-label-text", "Input");
  figure.setAttribute("left-axis-visible", false);
  figure.setAttribute("bottom-axis-label-visible", true);
  figure.setAttribute("bottom-axis-label-text", "Energy (MeV)");
  figure.setAttribute("bottom-axis-unit-mev", true);
  figure.setAttribute("buttons-crosshair", false);
  figure.setAttribute("visibility-mode", false);
  figure.setAttribute("visualizations-normalization-mode", true);
  figure.setAttribute("line-mode", true);
  // The two vectors differ in layout: expected-bars has one position per beam, last beam first,
  // while measured-data has four values per beam, first beam first. They cannot be paired index by
  // index.
  figure.setAttribute("expected-bars", overview.expected_bars.getPath());
  figure.setAttribute("measured-data", overview.gaussian_fit_vector.getPath());
  figure.setAttribute("calibration-array-path", gql.detector_data.calibration_array.getPath());
  figure.setAttribute("tick-values", "[1, 16, 32, 48, 64, 80, 96, 112, 128]");
  // Adds one live data source per channel, grouped by channel number counted from 1.
  for (std::size_t i = 0; i < GQLDataSet::kChannels; ++i)
    live.channels[i]
        .renderDataSourceHTML(figure, false)
        .setAttribute("group", std::to_string(i + 1))
        .setAttribute("scale", "right")
        .setAttribute("color", "gold");
  return outer;
}

// ------------------------------------------------------------------ overview window

GQLRunPreset::OverviewWindow::OverviewWindow(const VTree& tree, GQL& product)
    : ReferenceWorkWindow<GQL>(tree, product) {}

GQLRunPreset::OverviewWindow::~OverviewWindow() = default;

HTML& GQLRunPreset::OverviewWindow::renderWindowHTML(HTML& element) const {
  const GQL& gql = node();
  const GQLRunPreset& workspace = gql.run_preset;
  const RunPresetOverview& overview = workspace.run_preset_overview;

  gql_windows::detector_header(element, gql.detector_data.detector_selection, gql.detector_data.accessory);

  // Dismissing this alert is what lets promptBeam() go on to the acquisition.
  workspace.alert_setup_beam.renderInputHTML(element);

  HTML& scroll = element.addColumn("gaps");
  scroll.addClass("scroll margin-05");
  scroll.setAttribute("style", "overflow-y: auto;");
  HTML& main = scroll.addColumn("gaps-column");

  overview.run_preset_mode.renderPreviewHTML(main)
      .addClass("bp5-inline bp5-large bp5-fill")
      .setAttribute("style", "font-size: 1.5rem; font-weight: bold;");
  overview.run_preset_date.renderPreviewHTML(main)
      .setAttribute("style", "height: 2rem; font-size: 1.5rem; font-weight: bold; margin: 0.5rem 0;")
      .addClass("bp5-inline");

  HTML& holder = main.addChild("div");
  holder.setAttribute("style", "height: 12rem;");
  HTML& table = overview.renderContentHTML(holder);
  // Matches the overview's columns, which hold the last beam first.
  table.setAttribute("reverse", true);
  table.setAttribute("header-column-height", "50");
  // The table shares the row index with the run: promptBeam() moves it to the awaited beam, and a
  // row picked here is the one that Retake measures.
  table.setAttribute("selected-row-index", overview.selected_row_index.getPath());
  table.setAttribute("column-count", overview.columns.value.get().size());
  table.setAttribute("color-mode", true);
  table.setAttribute("column-widths", "[150, 100, 100, 80]");

  main.addBr();
  HTML& verdict = main.addRow("align-center justify-end grow-1");
  verdict.setAttribute("style", "gap: 2px;");
  verdict.addLabel("", "Result: ")
      .setAttribute("style", "height: 2rem; align-content: center; font-size: 1rem; font-weight: bold; margin-right: 3px;");
  overview.run_preset_result.renderFieldAttributes(verdict.addChild("x-state-tag"))
      .setAttribute("style", "width: 13rem; font-size: 1.6rem; height: 2rem;")
      .addClass("bp5-x-large");

  main.addBr();
  HTML& details = main.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("walk");
  summary.addLabel("pointer-none", "Run Preset Processing");
  summary.addDiv("grow-1");
  overview.running.renderInputHTML(summary).addClass("x-compact");
  gql.run_preset_acquisition.sample_count.renderPreviewHTML(details).addClass("bp5-inline compact");
  overview.beam_complete_status.renderPreviewHTML(details).addClass("bp5-inline compact");
  overview.run_preset_progress_bar.renderPreviewHTML(details);
  HTML& buttons = details.addRow("gaps");
  // These are the members whose readonly flags the handlers and the run switch.
  for (const ButtonIO* button :
       {&workspace.run_preset_save, &workspace.run_preset_restart, &workspace.retake, &workspace.run_preset_stop})
    button->renderPreviewHTML(buttons.addColumn("gaps width-half-fill")).addClass("bp5-inline bp5-fill");

  HTML& history = main.addChild("div");
  history.setAttribute("style", "height: 17rem;");
  workspace.run_preset_detailed.renderDetailsHTML(history);

  // Added to the outer element and not to the scrolling column, so the operation mode does not
  // scroll away with the rest.
  HTML& mode = element.addRow("align-center justify-end margin-05");
  mode.setAttribute("style", "gap: 2px;");
  mode.addLabel("", "Operation Mode: ")
      .setAttribute("style", "height: 1rem; align-content: center; font-size: 0.8rem; font-weight: bold; margin-right: 3px;");
  gql.operation_mode.renderInputHTML(mode).addClass("bp5-small");
  return element;
}
