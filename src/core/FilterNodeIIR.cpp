/*
 * Filters samples through one biquad whose coefficients are worked out from the parameter fields.
 * Once the node is initialized, a change of any connected parameter runs design, which builds a
 * new biquad and puts it in place of the old one. Filtering, designing, resetting and reading the
 * biquad share one mutex, so a sample never meets half-changed coefficients.
 */
#include "core/FilterNodeIIR.h"

#include <cmath>
#include <string>

#include "core/member.h"
#include "formats/HTML.h"

namespace {

struct IIROption {
  const char* name;
  const char* label;
};

// The names are the values that design compares with filter_type, so a new type needs an entry
// here and a branch there.
constexpr IIROption kIIRTypes[] = {{"low_pass", "Low Pass"},   {"high_pass", "High Pass"}, {"band_reject", "Band Reject"},
                                   {"band_pass", "Band Pass"}, {"notch", "Notch"},         {"peak", "Peak"}};
// design refers to the first entry by its index, so butterworth must stay first.
constexpr IIROption kIIRMethods[] = {{"butterworth", "Butterworth"}, {"chebyshev", "Chebyshev"}, {"bessel", "Bessel"}};

VTree iir_frequency(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("units", "Hz");
}

}  // namespace

FilterNodeIIR::FilterNodeIIR(const VTree& tree)
    : FilterNode(tree),
      filter_type(member::tree(this, "filter_type", "Filter Type", "The type for this filter.").set("value", "low_pass")),
      filter_method(
          member::tree(this, "filter_method", "Filter Method", "The method used for this filter.").set("value", "butterworth")),
      sample_frequency(iir_frequency(this, "sample_frequency", "Sample Frequency",
                                     "The rate at which the incoming samples are processed.")
                           .set("readonly", "true")),
      filter_frequency(iir_frequency(this, "filter_frequency", "Filter Frequency",
                                     "The corner or center frequency of the configured filter.")),
      bandwidth_frequency(iir_frequency(this, "bandwidth_frequency", "Bandwidth Frequency",
                                        "The bandwidth frequency of the filter, if it has one.")),
      quality_factor(member::tree(this, "quality_factor", "Quality Factor", "The quality factor of the filter, if it has one.")
                         .set("value", "1")),
      gain_db(member::tree(this, "gain_db", "Gain", "The gain in dB of the filter, if it has one.")
                  .set("value", "0")
                  .set("units", "dB")),
      ripple_db(member::tree(this, "ripple_db", "Ripple", "The ripple in dB of the filter, if it has one.")
                    .set("value", "0")
                    .set("units", "dB")),
      reset_button(member::tree(this, "reset_button", "Reset", "Resets the filter's stored memory.").set("icon", "reset")) {
  // Each option is a button placed under the field it belongs to; options_ owns the buttons and
  // keeps them alive as long as the filter.
  for (const IIROption& option : kIIRTypes)
    options_.push_back(
        std::make_unique<ButtonIO>(VTree(&filter_type).set("name", option.name).set("label", option.label)));
  for (const IIROption& option : kIIRMethods)
    options_.push_back(
        std::make_unique<ButtonIO>(VTree(&filter_method).set("name", option.name).set("label", option.label)));
  reset_button.get(EVENT_IO_PRESSED).connect([this] { reset(); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // Connected only after initialization, so that parameters set before then do not each start a
    // design; the single call below covers them all.
    for (IOBase* parameter : std::initializer_list<IOBase*>{&filter_type, &filter_method, &sample_frequency,
                                                            &filter_frequency, &bandwidth_frequency, &quality_factor,
                                                            &gain_db, &ripple_db})
      parameter->get(EVENT_VALUE_CHANGED).connect([this] { design(); });
    design();
  });
}

FilterNodeIIR::~FilterNodeIIR() = default;

// Reads the current value of each parameter on every call, so it does not matter which of them
// changed.
void FilterNodeIIR::design() {
  const std::string type = filter_type.value.get();
  if (filter_method.value.get() != kIIRMethods[0].name) return;
  const double fs = sample_frequency.value.get();
  const double fc = filter_frequency.value.get();
  const double bw = bandwidth_frequency.value.get();
  const double q = quality_factor.value.get();
  const double gain = gain_db.value.get();

  std::lock_guard<std::mutex> lock(biquad_mutex_);
  // Work goes on in a copy, written back at the end, so leaving early for an unknown type keeps
  // the old filter whole, its frequency included.
  Biquad next = biquad_;
  next.setOmega(fs, fc);
  const double w0 = next.omega();
  const double c = next.cosOmega();
  const double s = next.sinOmega();
  // The sine over twice the quality factor: at a quarter of the sample rate the sine is 1, and a
  // quality of 1 gives 0.5. A higher quality gives a smaller value and a narrower notch.
  const double alpha_q = s / (q + q);
  // ln 2 / 2: the bandwidth in octaves of a band filter.
  const double alpha_b = std::sinh(((bw * 6.283185307179586 / fs) * 0.34657359027997264 / w0) * q) * s;
  // 0 dB gives 1. The peak filter's b and a coefficients are then equal, and it passes samples
  // unchanged.
  const double a = std::pow(10.0, gain * 0.05);
  double a0, a1, a2, b0, b1, b2;
  // The same for all types, as it depends on the frequency alone.
  a1 = -2.0 * c;
  if (type == "low_pass") {
    a0 = 1.0 + alpha_q, a2 = 1.0 - alpha_q;
    // With cosine 0 and alpha_q 0.5, b is 0.5, 1, 0.5 and a is 1.5, 0, 0.5. Both add up to 2, so a
    // constant input passes with gain 1.
    b0 = (1.0 - c) * 0.5, b1 = 1.0 - c, b2 = (1.0 - c) * 0.5;
  } else if (type == "high_pass") {
    a0 = 1.0 + alpha_q, a2 = 1.0 - alpha_q;
    // These add up to 0, so a constant input is blocked.
    b0 = (1.0 + c) * 0.5, b1 = -(1.0 + c), b2 = (1.0 + c) * 0.5;
  } else if (type == "band_reject") {
    a0 = 1.0 + alpha_b, a2 = 1.0 - alpha_b;
    b0 = 1.0, b1 = -2.0 * c, b2 = 1.0;
  } else if (type == "band_pass") {
    a0 = 1.0 + alpha_b / a, a2 = 1.0 - alpha_b / a;
    b0 = a * alpha_b, b1 = 0.0, b2 = -(a * alpha_b);
  } else if (type == "notch") {
    a0 = 1.0 + alpha_q, a2 = 1.0 - alpha_q;
    // Puts the zeros right at the filter frequency, which is removed, while a constant input keeps
    // gain 1.
    b0 = 1.0, b1 = -2.0 * c, b2 = 1.0;
  } else if (type == "peak") {
    a0 = 1.0 + alpha_q / a, a2 = 1.0 - alpha_q / a;
    b0 = 1.0 + a * alpha_q, b1 = -2.0 * c, b2 = 1.0 - a * alpha_q;
  } else {
    return;  // an unknown type leaves the filter as it is
  }
  next.setCoefficients(a0, a1, a2, b0, b1, b2);
  biquad_ = next;
}

// A press can come while samples are being filtered, hence the lock.
void FilterNodeIIR::reset() {
  std::lock_guard<std::mutex> lock(biquad_mutex_);
  biquad_.reset();
}

// Waits while a design is in progress, as design holds the same mutex for its calculation.
double FilterNodeIIR::filter(const double& sample) {
  std::lock_guard<std::mutex> lock(biquad_mutex_);
  return biquad_.step(sample);
}

// Returns a copy, so the caller can examine it without holding the lock; later designs do not show
// in it.
Biquad FilterNodeIIR::biquad() const {
  std::lock_guard<std::mutex> lock(biquad_mutex_);
  return biquad_;
}

HTML& FilterNodeIIR::renderPreviewHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  renderLinkHTML(row);
  enabled.renderInputHTML(row);
  return row;
}

HTML& FilterNodeIIR::renderContentHTML(HTML& element) const {
  enabled.renderPreviewHTML(element).addClass("bp5-inline compact");
  filter_type.renderPreviewHTML(element);
  // The fields have different types, so each is cast to the common base to fit in one list.
  for (const IOBase* io : {static_cast<const IOBase*>(&sample_frequency), static_cast<const IOBase*>(&filter_frequency),
                           static_cast<const IOBase*>(&bandwidth_frequency),
                           static_cast<const IOBase*>(&quality_factor), static_cast<const IOBase*>(&gain_db)})
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}
