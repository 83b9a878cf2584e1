/*
 * Fits a Gaussian to a profile of channel samples and publishes mean, standard deviation and
 * amplitude together with an error code. Control runs from compute, which finds the peak channel,
 * to fitAt, which selects the channels around it, fits a weighted parabola to the logarithm of
 * their samples and converts its coefficients. A rejected profile goes through fail, and the
 * change of error_code lets onErrorCode replace the results with the configured error value.
 * Values written by one run share one timestamp from runTime. Separately, a routine turns the
 * current results into tooltip texts.
 */
#include "products/GaussianFit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/fmx.h"
#include "std/xtime.h"

namespace {

VTree gaussian_fit_defaults(const VTree& tree) {
  return VTree().set("label", "Gaussian Fit").set("icon", "layout-group-by").merge(tree);
}

VTree gaussian_fit_setting(Vertex* owner, const char* name, const char* label, const char* value) {
  return member::tree(owner, name, label).set("value", value).set("store", "config");
}

// Zero, subnormal, infinite and not-a-number values cannot be inverted safely.
bool gaussian_fit_normal(float x) { return std::isnormal(x); }

void gaussian_fit_units(IOBase& io, const std::string& units) {
  if (io.units.get() != units) io.units.set(units);
}

}  // namespace

// --- RegressionOption -------------------------------------------------------------

GaussianFit::RegressionOption::RegressionOption(const VTree& tree)
    : Node(tree),
      noise_threshold_percentage(
          gaussian_fit_setting(this, "noise_threshold_percentage", "Noise Threshold Percentage", "5").set("units",
                                                                                                          "%")),
      max_signal_channels(gaussian_fit_setting(this, "max_signal_channels", "Max Signal Channels", "6")),
      peak_threshold(gaussian_fit_setting(this, "peak_threshold", "Peak Threshold", "1").set("units", "pC")),
      noise_threshold(member::tree(this, "noise_threshold", "Noise Threshold", "noise_threshold_percentage * peak")
                          .set("units", "pC")
                          .set("readonly", "true")),
      sum_threshold(gaussian_fit_setting(this, "sum_threshold", "Sum Threshold", "10").set("units", "pC")),
      weighting(gaussian_fit_setting(this, "weighting", "Weighting", "2")),
      error_value(member::tree(this, "error_value", "Error Value",
                               "Error Value will be set to mean, deviationor amplitude if the error code is not equal "
                               "to none.")
                      .set("store", "config")) {
  // Passes a change of these five settings on as a change of the whole option. The noise_threshold
  // member is left out because fitAt writes it during a fit; listening to it could make the fit
  // itself look like a change of settings.
  for (Node* setting : std::initializer_list<Node*>{&noise_threshold_percentage, &max_signal_channels,
                                                    &peak_threshold, &sum_threshold, &weighting})
    setting->get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
}

GaussianFit::RegressionOption::~RegressionOption() = default;

HTML& GaussianFit::RegressionOption::renderContentHTML(HTML& element) const {
  for (const IOBase* io : std::initializer_list<const IOBase*>{&noise_threshold_percentage, &noise_threshold,
                                                               &peak_threshold, &max_signal_channels, &sum_threshold,
                                                               &weighting, &error_value})
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

// --- GaussianFit --------------------------------------------------------------------

GaussianFit::GaussianFit(const VTree& tree, unsigned channels, const IOBase& source) : GaussianFit(tree, channels) {
  // Only the address is kept, so the source has to outlive this object. The delegated constructor
  // has already run by now and set the pointer to null.
  source_ = &source;
}

GaussianFit::GaussianFit(const VTree& tree, unsigned channels)
    : Node(gaussian_fit_defaults(tree)),
      excluded(channels, 0),
      channels_(channels),
      source_(nullptr),
      error_code(member::tree(this, "error_code", "Error Code",
                              "0: No error.1: Charge of peak strip is less than Peak_Threshold.2: Strip with peak "
                              "charge was located in the first or last channel. 3: Not enough strips found in the "
                              "peak. 4: Matrix cannot be inverted. 5: Solution to matrix inversion is invalid. ")
                     .set("readonly", "true")
                     .set("value", "0")),
      mean(member::tree(this, "mean", "Mean").set("readonly", "true")),
      standard_deviation(member::tree(this, "standard_deviation", "Std.Dev").set("readonly", "true")),
      amplitude(member::tree(this, "amplitude", "Amplitude").set("units", "pC").set("readonly", "true")),
      figure_tooltip(member::tree(this, "figure_tooltip")
                         .set("x_axis_lines_disabled/value", "true")
                         .set("gaussian_fit_disabled/value", "false")
                         .set("gaussian_fit_tooltip_io/amplitude_unit/value", "pC")
                         .set("gaussian_fit_tooltip_io/format_gaussian_tooltip/value", "{0:.3f}")
                         .set("label_tooltip/value", "Value,Channel,Min,Max,Sum,Average")
                         .set("value_unit/value", "nA")),
      enabled(member::tree(this, "enabled", "Enable",
                           "This digital should enable and disable the calculation of the gaussian fit.")
                  .set("store", "config")
                  .set("value", "true")),
      regression_option(member::tree(this, "regression_option")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

GaussianFit::~GaussianFit() = default;

void GaussianFit::onInitialized() {
  error_code.value.get(EVENT_VALUE_CHANGED).connect([this] { onErrorCode(); });
  enabled.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // Switching the fit off sets the results to 0. Because the error code written is 0 as well,
    // onErrorCode returns early and the configured error value does not replace these zeros.
    if (enabled.value.isUnset() || enabled.value.get()) return;
    const std::uint64_t t = runTime();
    mean.value.setAlwaysAt(0.0f, t);
    standard_deviation.value.setAlwaysAt(0.0f, t);
    amplitude.value.setAlwaysAt(0.0f, t);
    error_code.value.setAlwaysAt(0, t);
  });
  figure_tooltip.value_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { onValueUnit(); });
  addRoutine(200, [this] { refreshTooltip(); }, 5);
}

// With a source, results carry the time of the data they came from, not the time of the
// calculation; a source without a value field gives 0. Without a source, the current time is used.
std::uint64_t GaussianFit::runTime() const {
  if (!source_) return xtime::now_ns();
  const FieldBase* field = source_->valueField();
  return field ? field->timestamp() : 0;
}

// Gives the three results the timestamp of the error code, so all four belong to the same run.
// With error_value unset, the earlier results stay in place beside the new code.
void GaussianFit::onErrorCode() {
  if (error_code.value.isUnset() || error_code.value.get() == 0) return;
  if (regression_option.error_value.value.isUnset()) return;
  const float value = regression_option.error_value.value.get();
  const std::uint64_t t = error_code.value.timestamp();
  mean.value.setAlwaysAt(value, t);
  standard_deviation.value.setAlwaysAt(value, t);
  amplitude.value.setAlwaysAt(value, t);
}

// Follows the tooltip's unit. Only unit texts are written here and no number is converted: a
// peak_threshold of 1 pC reads as 1 nA after a change to nA.
void GaussianFit::onValueUnit() {
  const std::string units = figure_tooltip.value_unit.value.get();
  gaussian_fit_units(amplitude, units);
  gaussian_fit_units(regression_option.peak_threshold, units);
  gaussian_fit_units(regression_option.noise_threshold, units);
  gaussian_fit_units(regression_option.sum_threshold, units);
  StringIO& amplitude_unit = figure_tooltip.gaussian_fit_tooltip_io.amplitude_unit;
  if (amplitude_unit.value.isUnset() || amplitude_unit.value.get() != units) amplitude_unit.value.set(units);
}

void GaussianFit::refreshTooltip() {
  FigureTooltipIO::GaussianFitTooltipIO& texts = figure_tooltip.gaussian_fit_tooltip_io;
  const std::string format = texts.format_gaussian_tooltip.value.get();
  // A format the library refuses leaves the text empty (and logs it).
  auto written = [&format](float value) {
    std::string text;
    fmx::format(text, format, value);
    return text;
  };
  // Writing only on a difference keeps this recurring routine from setting unchanged texts again.
  const auto update = [](StringIO& io, const std::string& text) {
    if (io.value.isUnset() || io.value.get() != text) io.value.set(text);
  };
  update(texts.mean, written(mean.value.get()));
  update(texts.standard_deviation, written(standard_deviation.value.get()));
  std::string amplitude_text = written(amplitude.value.get());
  // An empty text means formatting failed, and a lone unit would be misleading. With the default
  // format, 12.3456 and the unit pC give "12.346 pC".
  if (!amplitude_text.empty()) amplitude_text += " " + texts.amplitude_unit.value.get();
  update(texts.amplitude, amplitude_text);
}

// Expects channels_ samples, with peak being one of them. Bits are compared, not values, so the
// match is exact and even a NaN can be found; on duplicates the lowest channel wins. Without a
// match index stays 0, which fitAt rejects with code 2.
bool GaussianFit::compute(const float* samples, float peak) {
  if (!enabled.value.get()) return false;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
  int index = 0;
  for (unsigned i = 0; i < channels_; ++i)
    if (std::bit_cast<std::uint32_t>(samples[i]) == bits) {
      index = static_cast<int>(i);
      break;
    }
  return fitAt(samples, index, peak);
}

// Writes the code even if it equals the last one, so repeated failures each get their own time.
void GaussianFit::fail(int code, std::uint64_t time) { error_code.value.setAlwaysAt(code, time); }

// Approximates the natural logarithm of a positive, normal float. The bits are split into y = m *
// 2^e with m from 1 up to 2; a polynomial of degree seven gives ln(m), and e times ln 2 is added.
// For y = 8, e is 3 and m is 1, so the result is about 0 + 2.079.
float GaussianFit::fastLog(float y) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(y);
  const int e = static_cast<int>(bits >> 23) - 127;
  const float m = std::bit_cast<float>(bits - (static_cast<std::uint32_t>(e) << 23));
  constexpr float p0 = -2.2956149578f, p1 = -2.4707117081f, p2 = -5.6869258881f, p3 = -0.1652535498f,
                  p4 = 5.1759123802f, p5 = 0.8440070152f, p6 = 4.5844588280f, p7 = 0.0141278217f;
  const float m2 = m * m;
  const float u = p0 + p4 * m + (p2 + p6 * m) * m2;
  const float v = p1 + p5 * m + (p3 + p7 * m) * m2;
  return u + v * (m2 * m2) + static_cast<float>(e) * 0.6931471825f;
}

// Takes the peak channel d, counted from 0, and its value p. Returns false without touching the
// error code when disabled; otherwise a false result comes with a code from 1 to 5.
bool GaussianFit::fitAt(const float* samples, int d, float p) {
  if (!enabled.value.get()) return false;
  const std::uint64_t t = runTime();
  const int n_channels = static_cast<int>(channels_);
  // The peak needs a neighbour on both sides: with 16 channels, d may be 1 to 14. This test comes
  // before the threshold test, so a weak peak at the edge reports 2 and not 1.
  if (d < 1 || d >= n_channels - 1) {
    fail(2, t);
    return false;
  }
  const RegressionOption& option = regression_option;
  if (static_cast<double>(p) < option.peak_threshold.value.get()) {
    fail(1, t);
    return false;
  }
  // The noise limit is a percentage of this peak: p = 200 with the default 5 gives 10. It is
  // published for display and also decides below which channels count as signal.
  const auto threshold =
      static_cast<float>(static_cast<double>(p) * 0.01 * option.noise_threshold_percentage.value.get());
  regression_option.noise_threshold.value.set(threshold);

  // A window wider than the profile is the profile; not a number is none.
  const double window = option.max_signal_channels.value.get();
  // The window applies to each side, so 6 allows up to 13 channels. The comparisons come before
  // the cast because converting a NaN or an out-of-range double to int is undefined. A NaN ends up
  // as -n_channels, which leaves both loops below empty.
  const int n = window >= n_channels ? n_channels : window > -n_channels ? static_cast<int>(window) : -n_channels;
  const int lo = std::max(0, d - n);
  const int hi = std::min(d + n, n_channels - 1);
  const float limit = std::fabs(threshold);
  const auto signal = [&](int i) { return std::fabs(samples[i]) >= limit; };

  // Walks outward from the peak until a channel falls below the limit. Excluded channels neither
  // stop the walk nor count at once; they wait in pending and join only when a signal lies beyond
  // them. With d = 5, signals at 4 and 2, channel 3 excluded and 1 too low, the left side gives
  // start = 2 and count = 4.
  int count = 1, start = d, pending = 0;
  for (int i = d - 1; i >= lo; --i) {
    if (excluded[i]) {
      ++pending;
    } else if (signal(i)) {
      count += pending + 1;
      pending = 0;
      start = i;
    } else {
      break;
    }
  }
  pending = 0;
  for (int i = d + 1; i <= hi; ++i) {
    if (excluded[i]) {
      ++pending;
    } else if (signal(i)) {
      count += pending + 1;
      pending = 0;
    } else {
      break;
    }
  }
  // A parabola has three coefficients, so fewer than three channels cannot determine it. The count
  // includes enclosed excluded channels, although the sums below skip them.
  if (count < 3) {
    fail(3, t);
    return false;
  }

  const unsigned w = option.weighting.value.get();
  // Dividing by p^w turns each weight y^w into (y/p)^w, so the peak weighs 1 and, with w = 2, a
  // channel at half height weighs 0.25. A common factor does not alter the solution, but it keeps
  // the products of sums below in a better range for float.
  const auto scale = static_cast<float>(1.0 / std::pow(static_cast<double>(p), static_cast<double>(w)));
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, r0 = 0, r1 = 0, r2 = 0;
  for (int k = 0; k < count; ++k) {
    const float y = samples[start + k];
    // The logarithm needs a positive sample. A negative one can still have passed the signal test,
    // which looks at magnitude. Skipping leaves k untouched, so the remaining channels keep their
    // true distances.
    if (y <= 0.0f || excluded[start + k]) continue;
    const auto g = static_cast<float>(std::pow(static_cast<double>(y), static_cast<double>(w)));
    const float l = fastLog(y);
    const auto x = static_cast<float>(k);
    const float gx = g * x, gx2 = gx * x;
    s0 += g;
    s1 += gx;
    s2 += gx2;
    s3 += gx2 * x;
    s4 += gx2 * x * x;
    r0 += g * l;
    r1 += gx * l;
    r2 += gx2 * l;
  }
  for (float* sum : {&s0, &s1, &s2, &s3, &s4, &r0, &r1, &r2}) *sum *= scale;

  // The normal equations have the symmetric matrix (s0 s1 s2; s1 s2 s3; s2 s3 s4). Six cofactors
  // are therefore enough for its inverse, and the determinant is expanded along the first row.
  const float c00 = s2 * s4 - s3 * s3, c01 = s2 * s3 - s1 * s4, c02 = s1 * s3 - s2 * s2;
  const float c11 = s0 * s4 - s2 * s2, c12 = s1 * s2 - s0 * s3, c22 = s0 * s2 - s1 * s1;
  const float det = s0 * c00 + s1 * c01 + s2 * c02;
  if (!gaussian_fit_normal(det)) {
    fail(4, t);
    return false;
  }
  // A normal determinant can still have a subnormal inverse: 1e38 gives 1e-38, which is below the
  // smallest normal float. Hence the second test.
  const float inv = 1.0f / det;
  if (!gaussian_fit_normal(inv)) {
    fail(4, t);
    return false;
  }
  const float a0 = (c00 * inv) * r0 + (c01 * inv) * r1 + (c02 * inv) * r2;
  const float a1 = (c01 * inv) * r0 + (c11 * inv) * r1 + (c12 * inv) * r2;
  const float a2 = (c02 * inv) * r0 + (c12 * inv) * r1 + (c22 * inv) * r2;
  // No downward curvature (or none at all): no Gaussian.
  if (!(a2 < 0.0f)) {
    fail(5, t);
    return false;
  }
  // With ln y = a0 + a1*x + a2*x^2, the variance is -1/(2*a2) and the centre is a1 times the
  // variance. For a2 = -0.125 and a1 = 0.5, the variance is 4, sigma 2 and mu 2. Here x counts
  // from start, and the published mean counts channels from 1, so start = 2 gives 5.
  const float variance = -0.5f / a2;
  const float sigma = std::sqrt(variance);
  const float mu = a1 * variance;
  const float height = std::exp(a0 + 0.5f * a1 * mu);
  const auto centre = static_cast<float>(static_cast<double>(static_cast<float>(start) + mu) + 1.0);
  // The error code is written last, so whoever reacts to code 0 finds the new results already in
  // place.
  mean.value.setAlwaysAt(centre, t);
  standard_deviation.value.setAlwaysAt(sigma, t);
  amplitude.value.setAlwaysAt(height, t);
  error_code.value.setAlwaysAt(0, t);
  return true;
}

// --- rendering ----------------------------------------------------------------------

HTML& GaussianFit::renderContentHTML(HTML& element) const {
  for (const IOBase* io : std::initializer_list<const IOBase*>{&mean, &standard_deviation, &amplitude, &error_code})
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  HTML& section = element.addSection("", "Setting", "comparison");
  regression_option.renderContentHTML(section);
  return element;
}

HTML& GaussianFit::renderDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  if (icon.hasText()) summary.addIcon(icon.get());
  summary.addLabel("bp5-label grow-1", getLabel());
  enabled.renderPreviewHTML(summary).addClass("x-compact");
  renderContentHTML(details);
  // Returns the new details element, not the one passed in, so callers can go on to style the
  // collapsible block itself.
  return details;
}
