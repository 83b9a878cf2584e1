// Image IOs: the heatmap figure, the pixel operations (fill, Gaussian,
// resample, mirroring) and the beam image's geometry and statistics.

#include "core/ImageIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Node.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;

// The tests size an image, change its pixels through one operation and compare the flat pixel
// vector, which runs row by row from the top left. BeamImageIO is tested on the same base, with
// its geometry and its statistics.
class ImageTest : public test::ClockedTest {
 protected:
  // Width and height are read-only fields, but that does not stop code from setting their values.
  // Pixels are given separately, through fill(), resample() or value.set().
  static void size(ImageIO& image, int w, int h) {
    image.width.value.set(w);
    image.height.value.set(h);
  }
};

// A fresh image has no pixels, yet its figure is complete, with both axes running from -1 to 1.
// Settings that were not made leave their attribute out, and units on the y domain do not label
// the bottom axis.
TEST_F(ImageTest, FreshImageRendersHeatmap) {
  ImageIO image(VTree().set("name", "image").set("y_domain_min/units", "mm"));
  image.init();
  EXPECT_EQ(image.icon.get(), "media");
  EXPECT_TRUE(image.width.readonly.get());
  HTML root("div");
  HTML& figure = image.renderPreviewHTML(root);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(attr(figure, "visualization-mode"), "heatmap");
  EXPECT_EQ(attr(figure, "z-axis-color-map"), "magma");
  EXPECT_EQ(attr(figure, "bottom-axis-domain-min"), "-1");
  EXPECT_EQ(attr(figure, "bottom-axis-domain-max"), "1");
  EXPECT_EQ(attr(figure, "right-axis-domain-min"), "-1");
  EXPECT_EQ(attr(figure, "right-axis-domain-max"), "1");
  EXPECT_EQ(attr(figure, "z-axis-domain-min"), "<absent>");
  EXPECT_EQ(attr(figure, "bottom-axis-label-units"), "<absent>");
  EXPECT_EQ(attr(figure, "bottom-axis-visible"), "<absent>");
  ASSERT_EQ(figure.childCount(), 1u);
  const HTML* source = &figure.child(0);
  EXPECT_EQ(source->tag(), "x-data-source");
  EXPECT_EQ(attr(*source, "buffered"), "false");
  EXPECT_EQ(attr(*source, "data-width"), "0");
  EXPECT_EQ(attr(*source, "data-height"), "0");

  // The inline form hides both axes, while the preview above leaves the visibility attribute out.
  HTML inline_root("div");
  HTML& inline_figure = image.renderInlineHTML(inline_root);
  EXPECT_EQ(attr(inline_figure, "bottom-axis-visible"), "false");
  EXPECT_EQ(attr(inline_figure, "right-axis-visible"), "false");

  // The counterpart to the absent attributes above: units on the x domain label the bottom axis,
  // and a z maximum is written once it is set.
  ImageIO units(VTree().set("name", "image").set("x_domain_min/units", "mm").set("z_domain_max/value", "5"));
  units.init();
  HTML other("div");
  HTML& with_units = units.renderPlotHTML(other);
  EXPECT_EQ(attr(with_units, "bottom-axis-label-units"), "mm");
  EXPECT_EQ(attr(with_units, "z-axis-domain-max"), "5");
}

// The second fill writes the same six pixels and still notifies, so subscribers cannot take a
// notification as proof of a change.
TEST_F(ImageTest, FillAlwaysAnnounces) {
  ImageIO image(VTree().set("name", "image"));
  image.init();
  size(image, 3, 2);
  int changes = 0;
  image.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  image.fill(4);
  image.fill(4);
  EXPECT_EQ(image.value.get(), std::vector<double>(6, 4.0));
  EXPECT_EQ(changes, 2);
}

// Pixel positions run from -1 to 1 on both axes. In a 5 by 5 image, index 12 is row 2, column 2,
// the centre. A corner is one sigma away on each axis, so its value is 3 * exp(-(1 + 1) / 2) = 3 *
// exp(-1).
TEST_F(ImageTest, GaussianPeaksAtTheCentre) {
  ImageIO image(VTree().set("name", "image"));
  image.init();
  size(image, 5, 5);
  image.fill(0);
  image.setGaussian(3, 0, 0, 1, 1);
  const std::vector<double> pixels = image.value.get();
  ASSERT_EQ(pixels.size(), 25u);
  EXPECT_DOUBLE_EQ(pixels[12], 3.0);
  for (int corner : {0, 4, 20, 24}) EXPECT_DOUBLE_EQ(pixels[corner], 3 * std::exp(-1.0)) << corner;
  // Off-centre mean: the top row lies at the y maximum.
  image.setGaussian(1, 0, 1, 1, 1);
  // Index 2 is the middle of row 0, at x = 0 and y = 1, exactly on the mean.
  EXPECT_DOUBLE_EQ(image.value.get()[2], 1.0);

  // With a height of 1 the distance between first and last row is zero, so a position scaled by it
  // would not be finite. The pixels must be finite all the same.
  ImageIO line(VTree().set("name", "line"));
  line.init();
  size(line, 3, 1);
  line.fill(0);
  line.setGaussian(2, 0, 0, 1, 1);
  for (double pixel : line.value.get()) EXPECT_TRUE(std::isfinite(pixel));
}

TEST_F(ImageTest, ResampleInterpolates) {
  ImageIO image(VTree().set("name", "image"));
  image.init();
  size(image, 5, 1);
  // One entry gives nothing to interpolate between: the result is zeros at full size, not five
  // times 7.
  image.resample({7});
  EXPECT_EQ(image.value.get(), std::vector<double>(5, 0.0));
  image.resample({0, 10, 20});
  const std::vector<double> pixels = image.value.get();
  const std::vector<double> expected{0, 2.5, 5, 7.5, 10};
  ASSERT_EQ(pixels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(pixels[i], expected[i]) << i;
  // An image without pixels takes the call and ends with an empty vector.
  size(image, 0, 0);
  image.resample({1, 2, 3});
  EXPECT_TRUE(image.value.get().empty());
}

// The start is two rows, 1 2 3 and 4 5 6. Mirroring in x reverses each row, mirroring in y
// exchanges the rows. Swapping the axes leaves this 3 by 2 image as it was and transposes only the
// square one further down.
TEST_F(ImageTest, Reorient) {
  ImageIO image(VTree().set("name", "image"));
  image.init();
  size(image, 3, 2);
  const std::vector<double> start{1, 2, 3, 4, 5, 6};
  struct Case {
    bool mirror_x, mirror_y, swap;
    std::vector<double> expected;
  };
  for (const Case& c : {Case{true, false, false, {3, 2, 1, 6, 5, 4}}, Case{false, true, false, {4, 5, 6, 1, 2, 3}},
                        Case{true, true, false, {6, 5, 4, 3, 2, 1}}, Case{false, false, true, start}}) {
    // reorient() changes the pixels in place, so each case starts from a fresh copy.
    image.value.set(start);
    image.reorient(c.mirror_x, c.mirror_y, c.swap);
    EXPECT_EQ(image.value.get(), c.expected) << c.mirror_x << c.mirror_y << c.swap;
  }
  size(image, 2, 2);
  image.value.set(std::vector<double>{1, 2, 3, 4});
  image.reorient(false, false, true);
  // Rows 1 2 and 3 4 become 1 3 and 2 4.
  EXPECT_EQ(image.value.get(), (std::vector<double>{1, 3, 2, 4}));
}

// The domains follow each change of size or pitch without a further call. At a pitch of 1 mm, ten
// columns reach 10 * 1 / 2 = 5 mm to either side; at 0.5 mm they reach 2.5.
TEST_F(ImageTest, BeamGeometryFollowsSizeAndPitch) {
  BeamImageIO beam(VTree().set("name", "beam"));
  beam.init();
  size(beam, 10, 4);
  EXPECT_EQ(beam.x_domain_min.value.get(), -5.0);
  EXPECT_EQ(beam.x_domain_max.value.get(), 5.0);
  EXPECT_EQ(beam.y_domain_min.value.get(), -2.0);
  EXPECT_EQ(beam.y_domain_max.value.get(), 2.0);
  // A pixel of 0.1 cm by 0.1 cm; the product is not exactly 0.01 in binary, and EXPECT_EQ compares
  // the exact double.
  EXPECT_EQ(beam.pixel_area_cm.value.get(), 0.010000000000000002);
  EXPECT_EQ(beam.x_domain_min.units.get(), "mm");
  beam.pitch_x.value.set(0.5);
  EXPECT_EQ(beam.x_domain_max.value.get(), 2.5);
  HTML root("div");
  EXPECT_EQ(attr(beam.renderPlotHTML(root), "bottom-axis-label-units"), "mm");
}

// updateStatistics() has to be called after each change of the pixels. With no light at all the
// centroid is reported as 0 and the widths as NaN, so a reader of the sigmas must expect NaN.
TEST_F(ImageTest, BeamStatistics) {
  BeamImageIO beam(VTree().set("name", "beam"));
  beam.init();
  size(beam, 10, 4);
  beam.fill(0);
  beam.updateStatistics();
  EXPECT_EQ(beam.mean_x.value.get(), 0.0);
  EXPECT_EQ(beam.mean_y.value.get(), 0.0);
  EXPECT_EQ(beam.integral.value.get(), 0.0);
  EXPECT_TRUE(std::isnan(beam.sigma_x.value.get()));
  EXPECT_TRUE(std::isnan(beam.sigma_y_mm.value.get()));

  // One lit pixel in the top-right corner: centroid there, in mm at the
  // centre of that pixel's extent.
  std::vector<double> pixels(40, 0.0);
  // Index 9 is the last column of row 0, position (1, 1). Scaled by the half extents 5 and 2 mm,
  // its distance from the centre is sqrt(25 + 4) = sqrt(29).
  pixels[9] = 2;
  beam.value.set(pixels);
  beam.updateStatistics();
  EXPECT_EQ(beam.integral.value.get(), 2.0);
  EXPECT_DOUBLE_EQ(beam.mean_x.value.get(), 1.0);
  EXPECT_DOUBLE_EQ(beam.mean_y.value.get(), 1.0);
  EXPECT_DOUBLE_EQ(beam.mean_x_mm.value.get(), 5.0);
  EXPECT_DOUBLE_EQ(beam.mean_y_mm.value.get(), 2.0);
  EXPECT_DOUBLE_EQ(beam.mean_distance_mm.value.get(), std::sqrt(29.0));
  // A single pixel has no spread, so sigma is 0 here, unlike the NaN of the dark image.
  EXPECT_DOUBLE_EQ(beam.sigma_x.value.get(), 0.0);

  // A symmetric beam has its centroid at the centre.
  beam.setGaussian(1, 0, 0, 2, 1);
  beam.updateStatistics();
  EXPECT_NEAR(beam.mean_x_mm.value.get(), 0.0, 1e-12);
  EXPECT_NEAR(beam.mean_y_mm.value.get(), 0.0, 1e-12);
  EXPECT_GT(beam.sigma_x_mm.value.get(), 0.0);

  // Width 1, height 1 and a vector shorter than the size do not fault.
  size(beam, 1, 1);
  beam.value.set(std::vector<double>{3});
  beam.updateStatistics();
  EXPECT_EQ(beam.mean_x.value.get(), 0.0);
  // Sixteen pixels are announced but two are given, so the statistics must not read past the end
  // of the vector.
  size(beam, 4, 4);
  beam.value.set(std::vector<double>{1, 1});
  beam.updateStatistics();
  EXPECT_TRUE(std::isfinite(beam.mean_x.value.get()));
  // No result is compared for these two calls; that they return is the whole check.
  beam.reorient(true, true, false);
  beam.setGaussian(1, 0, 0, 1, 1);
}

}  // namespace
