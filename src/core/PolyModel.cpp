/*
 * Calibrates by fitting a least-squares polynomial that maps measured to expected values over P
 * points, and publishes C coefficients. A change of a point's values or of the order runs
 * updateFit, which replaces the results once every point has both values. The collect buttons turn
 * points into a plan of steps that command the expected value, wait, and measure or average the
 * input; a single sequence runs the plan, and the measured values it writes lead back to the fit.
 * The sequence can run after init1 has attached it to an io_context, and stop0 and the destructor
 * stop it.
 */
#include "core/PolyModel.h"

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "core/PeriodGuard.h"
#include "core/RootServices.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

// The wait between command and sampling when averaging, where the point's own collect_time is not
// used.
constexpr std::uint32_t poly_settle_ms = 1500;
// Also sets the largest sample count that appendAveraged can schedule.
constexpr std::uint32_t poly_sample_period_ms = 5;

template <typename PointT, std::size_t... I>
std::array<PointT, sizeof...(I)> poly_make_points(Vertex* parent, std::index_sequence<I...>) {
  // The names count from 1 while indexOf counts from 0, so point "1" has index 0. A Point's
  // constructor hands its address to listeners, so the points must be built in their place and not
  // moved.
  return {PointT(VTree(parent).set("name", std::to_string(I + 1)))...};
}

VTree poly_option(SelectIO* select, const char* name, const char* label) {
  return VTree(select).set("name", name).set("label", label);
}

// An option never set counts as false.
bool poly_is_true(const DigitalIO& io) { return !io.value.isUnset() && io.value.get(); }

}  // namespace

// --- Point ------------------------------------------------------------------------------

template <unsigned C, unsigned P>
PolyModel<C, P>::Point::Point(const VTree& tree)
    : Component(tree),
      expected(member::tree(this, "expected")),
      measured(member::tree(this, "measured")),
      command_button(member::tree(this, "command_button", "Command")),
      measure_button(member::tree(this, "measure_button", "Measure")),
      collect_button(member::tree(this, "collect_button", "Collect")),
      collect_time(member::tree(this, "collect_time", "Collect Time")
                       .set("value", 1500)
                       .set("units", "ms")
                       .set("store", "config")
                       .set("hidden", true)),
      collect_count(member::tree(this, "collect_count", "Collect Count")
                        .set("value", 1000)
                        .set("store", "config")
                        .set("hidden", true)) {
  auto refit = [this] {
    // The model is looked up on each change, so a point without a PolyModel as its parent does
    // nothing.
    if (PolyModel* owner = model()) owner->updateFit();
  };
  expected.get(EVENT_VALUE_CHANGED).connect(refit);
  measured.get(EVENT_VALUE_CHANGED).connect(refit);
  command_button.get(EVENT_IO_PRESSED).connect([this] {
    if (PolyModel* owner = model()) owner->command(owner->indexOf(*this));
  });
  measure_button.get(EVENT_IO_PRESSED).connect([this] {
    if (PolyModel* owner = model()) owner->measure(owner->indexOf(*this));
  });
  collect_button.get(EVENT_IO_PRESSED).connect([this] {
    if (PolyModel* owner = model()) owner->collect(owner->indexOf(*this));
  });
}

template <unsigned C, unsigned P>
PolyModel<C, P>::Point::~Point() = default;

template <unsigned C, unsigned P>
PolyModel<C, P>* PolyModel<C, P>::Point::model() const {
  // Yields null when the parent is of another type, which the callers check for.
  return dynamic_cast<PolyModel*>(getParent());
}

// --- model --------------------------------------------------------------------------------

template <unsigned C, unsigned P>
PolyModel<C, P>::PolyModel(const VTree& tree)
    : Component(tree),
      // Set through the options of "mode" only: clients choose the fit there.
      order(member::tree(this, "order").set("value", 3).set("hidden", true).set("readonly", true)),
      mode(member::tree(this, "mode", "Fit Mode").set("value", "cubic")),
      linear(poly_option(&mode, "linear", "Linear")),
      quad(poly_option(&mode, "quad", "Quadratic")),
      cubic(poly_option(&mode, "cubic", "Cubic")),
      enable_average(member::tree(this, "enable_average", "Use Count", "Average Measure by an amount of samples")
                         .set("value", false)
                         .set("store", "config")),
      scale(member::tree(this, "scale").set("value", 9).set("hidden", true)),
      points(poly_make_points<Point>(this, std::make_index_sequence<P>{})),
      expected(member::tree(this, "expected")),
      fit_results(member::tree(this, "fit", "Fit Results").set("readonly", true)),
      collect_time(member::tree(this, "collect_time", "Collect Time")
                       .set("value", 1500)
                       .set("units", "ms")
                       .set("store", "config")),
      collect_count(member::tree(this, "collect_count", "Collect Count").set("value", 1000).set("store", "config")),
      collect_all_button(member::tree(this, "collect_all_button", "Collect All")) {
  // A degree beyond the coefficients published would cost a matrix of its
  // square and its cube in steps on the writer's thread, for nothing shown.
  period_guard::keep(
      order, 3u, [](unsigned degree) { return degree < C; }, "a fit has at most as many coefficients as it publishes");
  // The guard above admits degrees 0 to 3 for C = 4, so a fit never has more coefficients than
  // there are results to publish.
  order.get(EVENT_VALUE_CHANGED).connect([this] { updateFit(); });
  // The order is the degree, one less than the number of coefficients: linear fits two, cubic
  // four.
  linear.get(EVENT_IO_PRESSED).connect([this] { order.value.set(1u); });
  quad.get(EVENT_IO_PRESSED).connect([this] { order.value.set(2u); });
  cubic.get(EVENT_IO_PRESSED).connect([this] { order.value.set(3u); });
  // The model's value overwrites that of all points. The plans read the point's own value, so one
  // set on a single point holds until the model's changes again.
  collect_time.get(EVENT_VALUE_CHANGED).connect(
      [this] { propagate(&Point::collect_time, collect_time.value.get()); });
  collect_count.get(EVENT_VALUE_CHANGED).connect(
      [this] { propagate(&Point::collect_count, collect_count.value.get()); });
  collect_all_button.get(EVENT_IO_PRESSED).connect([this] { collectAll(); });
}

template <unsigned C, unsigned P>
PolyModel<C, P>::~PolyModel() {
  // Stopped before any member goes, since the queued tasks refer to the points and to this model.
  collection_.stop();
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::init1() {
  Component::init1();
  RootServices::Hold root;
  // Without a root or its io_context the collection stays unattached, and run() then refuses each
  // request.
  if (root)
    if (boost::asio::io_context* io = root->generalContext()) collection_.attach(*io);
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::stop0() {
  collection_.stop();
  Component::stop0();
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::propagate(AnalogIO Point::*member, double value) {
  for (Point& point : points) (point.*member).value.set(value);
}

template <unsigned C, unsigned P>
unsigned PolyModel<C, P>::indexOf(const Point& point) const {
  // Derived from the address, so the point must be an element of this model's array.
  return static_cast<unsigned>(&point - points.data());
}

// --- fitting ------------------------------------------------------------------------------

template <unsigned C, unsigned P>
bool PolyModel<C, P>::fit(const std::vector<double>& x, const std::vector<double>& y, unsigned order,
                          std::vector<double>& coefficients) {
  if (x.size() != y.size()) throw std::runtime_error("The size of x & y arrays are different");
  if (x.empty()) throw std::runtime_error("The size of x or y arrays is 0");
  const std::size_t n = order;
  // Sets up the normal equations: s[k] sums x to the power k, t[k] sums the same times y. Rows and
  // columns add their powers, so s reaches up to 2n. For the points (0,1), (1,3), (2,5) and order
  // 1, s is 3, 3, 5 and t is 9, 13.
  std::vector<double> s(2 * n + 1, 0.0);
  for (std::size_t k = 0; k < s.size(); ++k)
    for (double xj : x) s[k] += std::pow(xj, static_cast<double>(k));
  std::vector<double> t(n + 1, 0.0);
  for (std::size_t k = 0; k <= n; ++k)
    for (std::size_t j = 0; j < x.size(); ++j) t[k] += std::pow(x[j], static_cast<double>(k)) * y[j];

  // One row for each coefficient, with the right side as the last column, so that swaps and
  // eliminations carry it along. The example gives the rows 3 3 | 9 and 3 5 | 13.
  std::vector<std::vector<double>> b(n + 1, std::vector<double>(n + 2, 0.0));
  for (std::size_t r = 0; r <= n; ++r) {
    for (std::size_t c = 0; c <= n; ++c) b[r][c] = s[r + c];
    b[r][n + 1] = t[r];
  }
  // Pivoting is a pass of its own, before any elimination, on signed values:
  // calibrations computed so far came out of exactly this order of steps.
  for (std::size_t l = 0; l < n; ++l)
    for (std::size_t r = l + 1; r <= n; ++r)
      if (b[l][l] < b[r][l]) std::swap(b[l], b[r]);
  for (std::size_t l = 0; l < n; ++l) {
    for (std::size_t r = l + 1; r <= n; ++r) {
      // A zero on the diagonal is not caught here: the division yields infinities or NaN that
      // carry through to the coefficients, where updateFit turns them away. In the example f is 1,
      // and the second row becomes 0 2 | 4.
      const double f = b[r][l] / b[l][l];
      for (std::size_t c = 0; c <= n + 1; ++c) b[r][c] -= f * b[l][c];
    }
  }
  std::vector<double> a(n + 1, 0.0);
  // Solves from the highest power down: a[1] = 4 / 2 = 2, then a[0] = (9 - 3 * 2) / 3 = 1, which
  // is y = 1 + 2x.
  for (std::size_t i = n + 1; i-- > 0;) {
    double sum = b[i][n + 1];
    // Runs over all columns. Those left of the diagonal add nothing, because their a[c] is still
    // the 0 it was created with.
    for (std::size_t c = 0; c <= n; ++c)
      if (c != i) sum -= b[i][c] * a[c];
    a[i] = sum / b[i][i];
  }
  coefficients = std::move(a);
  return true;
}

template <unsigned C, unsigned P>
bool PolyModel<C, P>::updateFit() {
  std::vector<double> x;
  std::vector<double> y;
  x.reserve(P);
  y.reserve(P);
  for (const Point& point : points) {
    // One missing value in any point keeps the earlier results as they are.
    if (point.measured.isUnset() || point.expected.isUnset()) return false;
    // The measured value is x and the expected one y, so the polynomial corrects a reading.
    x.push_back(point.measured.value.get());
    y.push_back(point.expected.value.get());
  }
  std::vector<double> c;
  // Both vectors hold P values here, so the size checks in fit do not throw.
  fit(x, y, order.value.get(), c);
  // Too few distinct measured values leave the system singular: such a fit
  // would replace good coefficients with infinities or NaN.
  for (double value : c)
    if (!std::isfinite(value)) return false;
  // A lower degree is filled up with zeros, so that no coefficient of an earlier, higher fit
  // remains: a linear 1, 2 is published as 1, 2, 0, 0.
  c.resize(C, 0.0);
  for (unsigned k = 0; k < C; ++k) fit_results[k].value.set(c[k]);
  return true;
}

// --- collections --------------------------------------------------------------------------

template <unsigned C, unsigned P>
std::uint32_t PolyModel<C, P>::collectWaitMs(double collect_time) {
  if (!(collect_time >= 1.0)) return 0;  // also NaN
  // The limit is 2 to the power 64, from which on the conversion to a 64-bit integer below would
  // be undefined.
  if (collect_time >= 18446744073709551616.0) return 0;
  // Drops the fraction and keeps the remainder of 65536: 1500.7 gives 1500, and 70000 gives 4464.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(collect_time) % 65536u);
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::planPoint(std::vector<CollectStep>& plan, unsigned index, bool averaged) const {
  const Point& point = points[index];
  // The command must come before the wait, which gives the output time to take effect before the
  // input is read. A step whose IO is absent is left out of the plan.
  if (commandOutput()) plan.push_back({CollectStep::Kind::Command, index});
  if (averaged) {
    plan.push_back({CollectStep::Kind::Wait, index, poly_settle_ms});
    // The count is fixed when the plan is made, so editing it later does not affect a running
    // collection.
    if (measurementInput()) plan.push_back({CollectStep::Kind::Average, index, 0, point.collect_count.value.get()});
    return;
  }
  plan.push_back({CollectStep::Kind::Wait, index, collectWaitMs(point.collect_time.value.get())});
  if (measurementInput()) plan.push_back({CollectStep::Kind::Measure, index});
}

template <unsigned C, unsigned P>
std::vector<typename PolyModel<C, P>::CollectStep> PolyModel<C, P>::planCollect(unsigned point) const {
  std::vector<CollectStep> plan;
  // An index out of range gives an empty plan, and a choice never made means a single measurement.
  if (point < P) planPoint(plan, point, poly_is_true(enable_average));
  return plan;
}

template <unsigned C, unsigned P>
std::vector<typename PolyModel<C, P>::CollectStep> PolyModel<C, P>::planCollectAll() const {
  // Unlike a single point, all points average also while the choice was
  // never made.
  const bool averaged = enable_average.value.isUnset() || enable_average.value.get();
  std::vector<CollectStep> plan;
  // Finishes one point before the next is commanded. With both IOs present, 7 points give 21
  // steps.
  for (unsigned i = 0; i < P; ++i) planPoint(plan, i, averaged);
  return plan;
}

template <unsigned C, unsigned P>
bool PolyModel<C, P>::collect(unsigned point) {
  return run(planCollect(point));
}

template <unsigned C, unsigned P>
bool PolyModel<C, P>::collectAll() {
  return run(planCollectAll());
}

template <unsigned C, unsigned P>
bool PolyModel<C, P>::run(std::vector<CollectStep> plan) {
  // Makes the check and the start one step, so that two requests on different threads cannot both
  // find the sequence idle.
  std::lock_guard<std::mutex> lock(collectionMutex_);
  // A request during a running collection is dropped and not queued, and the plan of that
  // collection stays untouched.
  if (!collection_.isAttached() || collection_.running()) return false;
  collection_.plan = std::move(plan);
  collection_.start();
  return true;
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::Collection::queueSequence() {
  Sequence::queueSequence();
  for (const CollectStep& step : plan) model_.appendStep(*this, step);
  // The steps have become tasks by now, so the next run starts from the plan that run() gives it.
  plan.clear();
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::appendStep(Collection& collection, const CollectStep& step) {
  Point& point = points[step.point];
  switch (step.kind) {
    case CollectStep::Kind::Command:
      // Captures the point by reference, which holds because the array is part of the model and
      // the destructor stops the collection first.
      collection.emplaceBackTask([this, &point] { commandPoint(point); });
      break;
    case CollectStep::Kind::Wait:
      collection.addWait(step.ms);
      break;
    case CollectStep::Kind::Measure:
      collection.emplaceBackTask([this, &point] { measurePoint(point); });
      break;
    case CollectStep::Kind::Average:
      appendAveraged(collection, step.point, step.count);
      break;
  }
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::appendAveraged(Collection& collection, unsigned index, double count) {
  // A count that is not a positive whole number takes the samples that
  // counting up to it would, and writes no value.
  if (!(count > 0.0)) return;
  // Keeps the time span computed below within 32 bits: at 5 ms a sample, the limit is 858993459
  // samples.
  const double limit = 4294967295.0 / poly_sample_period_ms;
  // A count of 2.5 takes 3 samples. The last task then finds 3 unequal to 2.5 and writes nothing.
  const double samples = std::ceil(std::min(count, limit));
  struct Sum {
    double total = 0.0;
    double taken = 0.0;
  };
  // Shared by the sampling and the closing task, which both run after this function has returned.
  // Each call has its own sum, so points do not mix.
  auto sum = std::make_shared<Sum>();
  Point& point = points[index];
  collection.addWait(poly_sample_period_ms);
  collection.addAwait(
      [this, sum, samples] {
        if (AnalogIO* input = measurementInput()) sum->total += input->value.get();
        sum->taken += 1.0;
        // For a count of 1000 this turns true at the 1000th sample, and the time passed below is
        // 999 * 5 = 4995 ms.
        return sum->taken >= samples;
      },
      static_cast<std::uint32_t>((samples - 1.0) * poly_sample_period_ms), poly_sample_period_ms);
  // Writes the average only if exactly as many samples as asked for were taken. If sampling ended
  // early, the point keeps its former measured value.
  collection.emplaceBackTask([sum, count, &point] {
    if (sum->taken == count) point.measured.value.set(sum->total / count);
  });
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::commandPoint(const Point& point) {
  // Reads the expected value when the step runs, so an edit made after planning still counts.
  if (AnalogIO* output = commandOutput()) output->value.set(point.expected.value.get());
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::measurePoint(Point& point) {
  // Setting the measured value also triggers the point's refit listener.
  if (AnalogIO* input = measurementInput()) point.measured.value.set(input->value.get());
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::command(unsigned index) {
  if (index >= P) return;
  Point* point = &points[index];
  // The pointer stays good after this call returns, as the points do not move within the model.
  post([this, point] { commandPoint(*point); });
}

template <unsigned C, unsigned P>
void PolyModel<C, P>::measure(unsigned index) {
  if (index >= P) return;
  Point* point = &points[index];
  // Unlike collect(), this does not ask whether a collection is running.
  post([this, point] { measurePoint(*point); });
}

// --- rendering ----------------------------------------------------------------------------

namespace {

HTML& poly_reference_input(HTML& row, const AnalogIO* io) {
  // Without an IO, a disabled empty input of the header's width takes its place, so that the
  // columns stay aligned.
  if (io) return io->renderInputHTML(row).addClass("compact");
  HTML& input = row.addChild("input");
  input.setAttribute("class", "bp5-input");
  input.setAttribute("readonly", "");
  input.setAttribute("disabled", "");
  input.setAttribute("style", "width: 8em;");
  return input;
}

HTML& poly_action(HTML& row, const ButtonIO& button) {
  HTML& input = button.renderInputHTML(row);
  input.addClass("bp5-intent-primary bp5-minimal");
  input.setAttribute("style", "width: 6rem;");
  return input;
}

}  // namespace

template <unsigned C, unsigned P>
HTML& PolyModel<C, P>::Point::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  expected.renderInputHTML(row).addClass("compact");
  measured.renderInputHTML(row).addClass("compact");
  const PolyModel* owner = model();
  const AnalogIO* output = owner ? owner->commandOutput() : nullptr;
  const AnalogIO* input = owner ? owner->measurementInput() : nullptr;
  // With both IOs the single steps are replaced by the combined one. With just one of them, only
  // the action it allows is offered.
  if (output && input) {
    poly_action(row, collect_button);
  } else {
    if (output) poly_action(row, command_button);
    if (input) poly_action(row, measure_button);
  }
  return row;
}

template <unsigned C, unsigned P>
HTML& PolyModel<C, P>::Point::renderDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  renderSummaryHTML(details);
  const char* classes = expected.units.hasText() || measured.units.hasText() ? "bp5-inline" : "bp5-inline compact";
  expected.renderPreviewHTML(details).addClass(classes);
  measured.renderPreviewHTML(details).addClass(classes);
  HTML& buttons = details.addDiv("row wrap gaps");
  command_button.renderInputHTML(buttons);
  measure_button.renderInputHTML(buttons);
  collect_button.renderInputHTML(buttons);
  return details;
}

template <unsigned C, unsigned P>
HTML& PolyModel<C, P>::renderPreviewHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  HTML& header = column.addRow("gaps align-center justify-between");
  header.addLabel("", "Expected").setAttribute("style", "width: 8em;");
  header.addLabel("", "Measured").setAttribute("style", "width: 8em;");
  header.addLabel("", "").setAttribute("style", "width: 6rem;");
  HTML& references = column.addRow("gaps align-center justify-between");
  const AnalogIO* output = commandOutput();
  const AnalogIO* input = measurementInput();
  poly_reference_input(references, output);
  poly_reference_input(references, input);
  // The collection settings matter only when there is both something to command and something to
  // measure.
  if (output && input) {
    collect_time.renderPreviewHTML(references).addClass("bp5-inline compact");
    collect_count.renderPreviewHTML(references).addClass("bp5-inline compact");
    enable_average.renderPreviewHTML(references).addClass("bp5-inline compact");
    poly_action(references, collect_all_button);
  } else {
    // An empty label as wide as the action button keeps the last column in place.
    references.addLabel("", "").setAttribute("style", "width: 6rem;");
  }
  for (const Point& point : points) point.renderPreviewHTML(column);
  return column;
}

template <unsigned C, unsigned P>
HTML& PolyModel<C, P>::renderDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  renderSummaryHTML(details);
  mode.renderPreviewHTML(details).addClass("bp5-inline compact");
  enable_average.renderPreviewHTML(details);
  collect_time.renderPreviewHTML(details).addClass("bp5-inline compact");
  collect_count.renderPreviewHTML(details).addClass("bp5-inline compact");
  collect_all_button.renderInputHTML(details);
  for (const Point& point : points) point.renderDetailsHTML(details);
  return details;
}

// The template bodies are in this source file, so other sizes need their own line. C = 4 is the
// least that admits the cubic option, whose degree 3 must be below C.
template class PolyModel<4u, 7u>;
