// Filter nodes: the switch, the bin mean and the biquad with its design.

#include "core/FilterNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <thread>

#include "core/FilterNodeBinTime.h"
#include "core/FilterNodeIIR.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

// The tests feed samples to apply() and compare what comes back. For the biquad they also take
// copies through biquad(), so a copy made before a setting changes can be compared with one made
// after it.
class FilterNodeTest : public test::ClockedTest {};

// The response of the designed filter at angular frequency w.
double filter_gain_at(const Biquad& biquad, double w) {
  // On the unit circle a delay of one sample is exp(-jw). At w = 0 both delays are 1 and the gain
  // becomes the plain ratio of the coefficient sums.
  const std::complex<double> z1 = std::exp(std::complex<double>(0.0, -w));
  const std::complex<double> z2 = z1 * z1;
  const auto& ff = biquad.feedForward();
  const auto& fb = biquad.feedback();
  // feedForward() holds b1 and b2, with b0 kept apart. Both vectors need two entries here, so
  // callers must not pass a biquad without a design, whose vectors are empty.
  const std::complex<double> numerator = biquad.b0() + ff[0] * z1 + ff[1] * z2;
  // The feedback coefficients are stored with their sign folded in, ready to be added in the
  // recursion, so they are subtracted here; a0 is normalised to 1.
  const std::complex<double> denominator = 1.0 - fb[0] * z1 - fb[1] * z2;
  return std::abs(numerator / denominator);
}

VTree filter_iir_tree(const char* type = "low_pass") {
  // The tree is returned by value, so a test can chain further set() calls to it, such as gain_db
  // or another filter_method.
  return VTree()
      .set("name", "filter")
      .set("filter_type/value", type)
      .set("sample_frequency/value", 1000)
      .set("filter_frequency/value", 60)
      .set("bandwidth_frequency/value", 1);
}

// With a bin duration of 0 each sample closes its bin at once. Had the disabled filter summed the
// 100, the last call would return (100 + 2) / 2 = 51 instead of 2.
TEST_F(FilterNodeTest, BaseFiltersOnlyWhileEnabled) {
  FilterNode plain(named("plain"));
  plain.init();
  EXPECT_EQ(plain.icon.get(), "filter");
  EXPECT_EQ(plain.enabled.getLabel(), "Enabled");
  EXPECT_EQ(plain.apply(2.5), 2.5);

  // A disabled bin filter returns its argument and does not sum it.
  FilterNodeBinTime bins(VTree().set("name", "bins").set("enabled/value", false).set("bin_duration/value", 0));
  bins.init();
  EXPECT_EQ(bins.apply(100.0), 100.0);
  bins.enabled.value.set(true);
  EXPECT_EQ(bins.apply(2.0), 2.0);  // its own first bin: 100 was never summed
}

// Any elapsed time reaches a duration of zero or less, so each bin holds one sample and its mean
// is that sample. The repeated 5 and the negative value show that nothing carries over.
TEST_F(FilterNodeTest, BinOfZeroOrNegativeDurationReturnsEverySample) {
  for (double duration : {0.0, -1.0}) {
    FilterNodeBinTime bins(VTree().set("name", "bins").set("bin_duration/value", duration));
    bins.init();
    for (double sample : {1.0, 5.0, -3.0, 5.0}) EXPECT_EQ(bins.apply(sample), sample) << duration;
  }
}

// An hour does not pass during the test, so the bin closes only when the duration is changed.
// Until then apply() has no finished mean and returns the first sample.
TEST_F(FilterNodeTest, FirstSampleIsHeldUntilTheFirstBinCloses) {
  FilterNodeBinTime bins(VTree().set("name", "bins").set("bin_duration/value", 3600));
  bins.init();
  EXPECT_EQ(bins.bin_duration.units.get(), "s");
  EXPECT_EQ(bins.apply(1.0), 1.0);
  EXPECT_EQ(bins.apply(2.0), 1.0);
  EXPECT_EQ(bins.apply(3.0), 1.0);
  // The duration is read anew with each sample; the closing sample belongs to the bin.
  bins.bin_duration.value.set(0.0);
  // The bin now holds 1, 2, 3 and 6, so its mean is 12 / 4 = 3.
  EXPECT_EQ(bins.apply(6.0), 3.0);
  // A bin of one sample returns that sample.
  EXPECT_EQ(bins.apply(8.0), 8.0);
  // A sample that is not a number stays in the open bin until it closes.
  bins.bin_duration.value.set(3600.0);
  // The output stays at the mean of the last closed bin, 8, while the NaN waits in the sum.
  EXPECT_EQ(bins.apply(std::nan("")), 8.0);
  EXPECT_EQ(bins.apply(1.0), 8.0);
  bins.bin_duration.value.set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(bins.apply(1.0), 8.0);  // a duration that is not a number never closes
  bins.bin_duration.value.set(0.0);
  // Closing the bin brings out the NaN, since a sum with one NaN in it is NaN.
  EXPECT_TRUE(std::isnan(bins.apply(1.0)));
}

// The sleep of 60 ms outlasts the 50 ms bin, and a longer sleep on a busy machine changes nothing.
// The closing sample is included: (4 + 2) / 2 = 3.
TEST_F(FilterNodeTest, BinClosesAtTheFirstSampleAfterItsDuration) {
  FilterNodeBinTime bins(VTree().set("name", "bins").set("bin_duration/value", 0.05));
  bins.init();
  bins.apply(4.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(bins.apply(2.0), 3.0);
}

TEST_F(FilterNodeTest, LowPassHasUnitGainAtZeroFrequencyAndSettlesAtTheStep) {
  FilterNodeIIR filter(filter_iir_tree());
  filter.init();
  const Biquad biquad = filter.biquad();
  // omega is 2 * pi * 60 / 1000, the filter frequency over the sample frequency in radians per
  // sample.
  EXPECT_DOUBLE_EQ(biquad.omega(), 0.37699111843077515);
  ASSERT_EQ(biquad.feedForward().size(), 2u);
  ASSERT_EQ(biquad.feedback().size(), 2u);
  // b0 + b1 + b2 = a0 + a1 + a2, in the normalised and sign-folded form.
  EXPECT_NEAR(biquad.b0() + biquad.feedForward()[0] + biquad.feedForward()[1],
              1.0 - biquad.feedback()[0] - biquad.feedback()[1], 1e-15);
  EXPECT_NEAR(filter_gain_at(biquad, 0.0), 1.0, 1e-12);
  // This runs the recursion itself and not just its coefficients: 2000 samples are two seconds at
  // 1000 Hz, long enough for the step response to reach 3 times the unit gain.
  double y = 0.0;
  for (int i = 0; i < 2000; ++i) y = filter.apply(3.0);
  EXPECT_NEAR(y, 3.0, 1e-9);
}

TEST_F(FilterNodeTest, PeakGainAtTheCentreIsTheSquareOfA) {
  FilterNodeIIR filter(filter_iir_tree("peak").set("gain_db/value", 6));
  filter.init();
  // The gain at the centre is a squared, about 3.98, so a gain_db of 6 raises the centre by 12 dB
  // while zero frequency keeps its gain of 1.
  const double a = 1.9952623149688797;  // 10^(6/20)
  const Biquad biquad = filter.biquad();
  EXPECT_NEAR(filter_gain_at(biquad, biquad.omega()), a * a, 1e-9);
  EXPECT_NEAR(filter_gain_at(biquad, 0.0), 1.0, 1e-9);
}

TEST_F(FilterNodeTest, EveryTypeDesignsFiniteCoefficients) {
  struct Case {
    const char* type;
    double gain_at_dc;
  };
  // Types that let a constant input through have gain 1 at zero frequency, the others 0. A NaN
  // coefficient makes the gain NaN, which EXPECT_NEAR fails as well.
  for (const Case& c : {Case{"low_pass", 1.0}, Case{"high_pass", 0.0}, Case{"band_reject", 1.0},
                        Case{"band_pass", 0.0}, Case{"notch", 1.0}, Case{"peak", 1.0}}) {
    FilterNodeIIR filter(filter_iir_tree(c.type));
    filter.init();
    const Biquad biquad = filter.biquad();
    // An assertion, because filter_gain_at() indexes both entries.
    ASSERT_EQ(biquad.feedForward().size(), 2u) << c.type;
    EXPECT_NEAR(filter_gain_at(biquad, 0.0), c.gain_at_dc, 1e-9) << c.type;
  }
  // A notch removes its centre frequency.
  FilterNodeIIR notch(filter_iir_tree("notch"));
  notch.init();
  EXPECT_NEAR(filter_gain_at(notch.biquad(), notch.biquad().omega()), 0.0, 1e-9);
}

// A method without a design has two outcomes. Chosen from the start, it leaves the biquad empty
// and apply() returns its argument; chosen later, it leaves the coefficients and the memory of the
// running filter untouched.
TEST_F(FilterNodeTest, OnlyButterworthDesigns) {
  FilterNodeIIR other(filter_iir_tree().set("filter_method/value", "chebyshev"));
  other.init();
  for (double sample : {1.0, -2.0, 7.5}) EXPECT_EQ(other.apply(sample), sample);
  EXPECT_TRUE(other.biquad().feedForward().empty());

  FilterNodeIIR filter(filter_iir_tree());
  filter.init();
  for (double sample : {1.0, 2.0, 3.0}) filter.apply(sample);
  const Biquad before = filter.biquad();
  filter.filter_method.value.set("bessel");
  const Biquad after = filter.biquad();
  EXPECT_EQ(after.feedForward(), before.feedForward());
  EXPECT_EQ(after.feedback(), before.feedback());
  EXPECT_EQ(after.inputs(), before.inputs());
  EXPECT_EQ(after.outputs(), before.outputs());
}

// The ripple does not enter the Butterworth design, so changing it gives the same coefficients,
// yet the redesign still zeroes the stored inputs and outputs.
TEST_F(FilterNodeTest, RippleAndResetClearTheMemory) {
  FilterNodeIIR filter(filter_iir_tree());
  filter.init();
  for (double sample : {1.0, 2.0, 3.0}) filter.apply(sample);
  const Biquad before = filter.biquad();
  // Shows that the memory was filled; otherwise the zeros expected below would prove nothing.
  ASSERT_NE(before.inputs()[0], 0.0);
  filter.ripple_db.value.set(0.5);
  const Biquad redesigned = filter.biquad();
  EXPECT_EQ(redesigned.feedForward(), before.feedForward());
  EXPECT_EQ(redesigned.feedback(), before.feedback());
  EXPECT_EQ(redesigned.inputs(), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(redesigned.outputs(), (std::vector<double>{0.0, 0.0}));

  // The redesign has just emptied the memory, so another sample is needed before the reset button
  // has something to clear.
  filter.apply(5.0);
  ASSERT_NE(filter.biquad().outputs()[0], 0.0);
  filter.reset_button.value.set(true);
  EXPECT_EQ(filter.biquad().inputs(), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(filter.biquad().outputs(), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(filter.biquad().feedForward(), before.feedForward());
}

TEST_F(FilterNodeTest, IIRChildrenAndPages) {
  FilterNodeIIR filter(filter_iir_tree());
  filter.init();
  EXPECT_EQ(filter.filter_type.value.get(), "low_pass");
  EXPECT_EQ(filter.filter_method.value.get(), "butterworth");
  // The sizes are asserted before options are picked by index, and the indices fix the order in
  // which the choices are offered.
  ASSERT_EQ(filter.filter_type.options().size(), 6u);
  EXPECT_EQ(filter.filter_type.options()[3]->getName(), std::string("band_pass"));
  EXPECT_EQ(filter.filter_type.options()[3]->getLabel(), "Band Pass");
  ASSERT_EQ(filter.filter_method.options().size(), 3u);
  EXPECT_EQ(filter.filter_method.options()[2]->getLabel(), "Bessel");
  EXPECT_TRUE(filter.sample_frequency.readonly.get());
  EXPECT_EQ(filter.sample_frequency.units.get(), "Hz");
  EXPECT_EQ(filter.quality_factor.value.get(), 1.0);
  EXPECT_EQ(filter.gain_db.units.get(), "dB");
  EXPECT_EQ(filter.reset_button.icon.get(), "reset");

  HTML preview;
  HTML& row = filter.renderPreviewHTML(preview);
  EXPECT_EQ(attr(row, "class"), "row gaps align-center justify-between");
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_EQ(row.child(0).tag(), "a");
  EXPECT_EQ(row.child(1).tag(), "x-digital");

  HTML content;
  filter.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 7u);
  EXPECT_EQ(attr(content.child(1), "class").find("compact"), std::string::npos);  // the type
  for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u})
    EXPECT_NE(attr(content.child(i), "class").find("bp5-inline compact"), std::string::npos) << i;
  // The method and the ripple exist as children but are left out of this page, so their names must
  // not occur in the written markup.
  const std::string text = test::written(content);
  EXPECT_EQ(text.find("filter_method"), std::string::npos);
  EXPECT_EQ(text.find("ripple_db"), std::string::npos);
}

}  // namespace
