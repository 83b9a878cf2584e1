// The GY730: its defaults and children, the pixel map and its reset, the
// threshold-weighted centroid, the image's three sources on every cycle,
// the plot switches and the refusal of an image that is not 16 x 16.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "controls/VigiloBoard.h"
#include "support/CapturedOutput.h"

namespace {

using test::VigiloBoard;

using Gy730Image = std::array<double, GY730::kPixels>;

// Board fixture that plays the ADC's part by hand: cycleWith() writes one set of channel values
// and announces it, after which a test reads the outcome. image() returns a copy, so a vector
// taken before a cycle keeps its old contents.
struct Gy730Test : VigiloBoard {
  // One acquisition cycle with these present values and accumulated values.
  void cycleWith(const std::function<float(std::size_t)>& present,
                 const std::function<float(std::size_t)>& accumulated = [](std::size_t) { return 0.0f; }) {
    adc().honourClearRequest();
    {
      // The scope object lives just for this block. It is gone before the event goes out below, so
      // the handlers do not run while the writer still holds it.
      ZEK6ADC::AcquisitionScope acquisition;
      for (std::size_t k = 0; k < ZEK6ADC::kChannels; ++k) {
        adc().averageValues[k] = present(k);
        adc().runningTotals[k] = accumulated(k);
      }
    }
    adc().emit(ZEK6ADC::EVENT_AVERAGED);
  }
  std::vector<double> image() { return product->pixelated.value.get(); }
};

TEST_F(Gy730Test, DefaultsAndChildren) {
  make();
  GY730& p = *product;
  EXPECT_EQ(p.getLabel(), "GY730");
  EXPECT_EQ(p.detail.get(), "GY730 Demonstration");
  EXPECT_FALSE(p.gaussian_enabled.value.get());

  EXPECT_EQ(p.pixelated.getLabel(), "Pixelated Image");
  EXPECT_EQ(p.pixelated.detail.get(), "The pixelated image from mutiple samples.");
  EXPECT_EQ(p.pixelated.width.value.get(), 16);
  EXPECT_EQ(p.pixelated.height.value.get(), 16);
  // The axis runs from -8 to 8 over 16 columns, one unit for each, so the column centres lie at
  // -7.5, -6.5 and on to 7.5. Those are the coordinates the centroid test expects.
  EXPECT_EQ(p.pixelated.x_domain_min.value.get(), -8);
  EXPECT_EQ(p.pixelated.x_domain_max.value.get(), 8);
  EXPECT_EQ(p.pixelated.y_domain_min.value.get(), -8);
  EXPECT_EQ(p.pixelated.y_domain_max.value.get(), 8);
  EXPECT_EQ(p.pixelated.z_domain_min.value.get(), 0);
  EXPECT_EQ(p.pixelated.z_domain_max.value.get(), 1e-6);
  // The initialised handler cleared it.
  EXPECT_EQ(image(), std::vector<double>(256, 0.0));

  struct Position {
    const AnalogIO& io;
    const char* label;
    const char* color;
  } positions[] = {{p.position_x, "Position X", "blue"}, {p.position_y, "Position Y", "green"}};
  for (const Position& e : positions) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(e.io.getLabel(), e.label);
    EXPECT_EQ(e.io.color.get(), e.color);
    EXPECT_EQ(e.io.units.get(), "pixels");
    EXPECT_EQ(e.io.format.get(), ".3f");
    EXPECT_TRUE(e.io.readonly.get());
  }
  EXPECT_EQ(p.position_x.detail.get(), "The beam position in the X axis centered on zero.");

  EXPECT_EQ(p.accumulated_charge_enabled.getLabel(), "Plot Accumulated Charge");
  EXPECT_EQ(p.reset_charge_button.getLabel(), "Zero");
  EXPECT_EQ(p.reset_charge_button.icon.get(), "refresh");
  EXPECT_EQ(p.reset_charge_button.permissions.get(), "prescription");
  EXPECT_EQ(p.threshold_position.getLabel(), "Threshold");
  EXPECT_EQ(p.threshold_position.value.get(), 0.1);
  EXPECT_EQ(p.threshold_position.units.get(), "nA");
  EXPECT_EQ(p.threshold_position.format.get(), ".4f");
  EXPECT_EQ(p.threshold_position.store.get(), "config");
  EXPECT_FALSE(p.figure_tooltip.x_axis_lines_disabled.value.get());
  EXPECT_EQ(p.figure_tooltip.value_unit.value.get(), "nA");
  EXPECT_EQ(p.mapping_reset.getLabel(), "Mapping Reset");
  EXPECT_EQ(p.target_dose_enabled.getLabel(), "Plot Remaining Dose");
  EXPECT_FALSE(p.target_dose_enabled.value.get());

  // The pixel map is one of the board's mappings.
  EXPECT_EQ(p.pixelated_map.getParent(), &p.adc.pin_mapping_mode);
  EXPECT_EQ(p.pixelated_map.getLabel(), "Pixelated Map");
  const auto& options = p.adc.pin_mapping_mode.options();
  EXPECT_NE(std::find(options.begin(), options.end(), &p.pixelated_map), options.end());

  // Two children named "workspace": a lookup finds the GY730's.
  EXPECT_EQ(p.findChild("workspace"), &p.workspace);
  EXPECT_EQ(p.workspace.product(), &p);
  // GY730's member hides the EY730 base's member of the same name, hence the qualified access.
  // Both nodes report this same path, so the path cannot tell which of the two is meant.
  EXPECT_EQ(p.EY730::workspace.getPath(), "/gy730/workspace");
}

TEST_F(Gy730Test, PixelMapAndItsReset) {
  make();
  const std::vector<std::int32_t> map = product->pixelated_map.mapping();
  ASSERT_EQ(map.size(), 256u);
  EXPECT_EQ(map[0], 68);
  EXPECT_EQ(map[255], 206);
  // Sorting a copy and comparing it with 0 to 255 finds duplicates and gaps alike: if 68 occurred
  // twice, some other index would be absent and the lists would differ.
  std::vector<std::int32_t> sorted = map;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int32_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all) << "a permutation of 0 to 255";

  PinMappingSelectIO& select = adc().pin_mapping_mode;
  EXPECT_EQ(select.value.get(), "default_mapping");
  product->mapping_reset.value.set(true);
  EXPECT_EQ(select.value.get(), "pixelated_map");
  EXPECT_EQ(&select.activeMapping(), &product->pixelated_map);
  EXPECT_EQ(select.mapIndex(0), 68);
  const std::uint64_t stamped = select.value.timestamp();
  // Time moves on between the presses. Without this step a needless second write could carry the
  // same stamp, and the comparison below would not notice it.
  tick();
  product->mapping_reset.value.set(true);
  EXPECT_EQ(select.value.get(), "pixelated_map");
  EXPECT_EQ(select.value.timestamp(), stamped) << "a second press changes nothing";
}

TEST_F(Gy730Test, AConfiguredPixelMapIsTheActiveOne) {
  // Chosen in the configuration, before the select has gathered its options.
  make(VTree().set("adc/pin_mapping_mode/value", "pixelated_map"));
  PinMappingSelectIO& select = adc().pin_mapping_mode;
  EXPECT_EQ(select.value.get(), "pixelated_map");
  EXPECT_EQ(&select.activeMapping(), &product->pixelated_map);
  EXPECT_EQ(select.mapIndex(0), 68);
  EXPECT_EQ(select.mapIndex(255), 206);
}

// centroid() is called without a board, on plain arrays. Pixel k lies in row k / 16 and column k %
// 16, with x = column - 7.5 and y = 7.5 - row, so y is largest in row 0. Pixel 15 thus gives (7.5,
// 7.5) and pixel 240, in row 15, gives (-7.5, -7.5).
TEST(Gy730Centroid, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto pixels = [](std::initializer_list<std::pair<std::size_t, double>> set, double rest = 0.0) {
    Gy730Image v;
    v.fill(rest);
    for (const auto& [k, value] : set) v[k] = value;
    return v;
  };
  // Values above the threshold act as weights: in "weighted", x = (1 x -7.5 + 3 x -6.5) / 4 =
  // -6.75. With a negative weight the result may leave the image, as -8.5 lies beyond its edge at
  // -8. When nothing passes the threshold there is no weight to divide by and (0, 0) is expected;
  // a NaN threshold ends there too, since no value compares as greater than NaN.
  struct Case {
    const char* name;
    Gy730Image values;
    double threshold;
    float x;
    float y;
  } cases[] = {
      {"all below", pixels({{3, 0.05}, {100, 0.09}}), 0.1, 0, 0},
      {"row 0, column 15", pixels({{15, 2.0}}), 0.1, 7.5f, 7.5f},
      {"row 15, column 0", pixels({{240, 2.0}}), 0.1, -7.5f, -7.5f},
      {"columns 0 and 15 of one row", pixels({{16 * 4, 1.0}, {16 * 4 + 15, 1.0}}), 0.1, 0, 3.5f},
      {"weighted", pixels({{0, 1.0}, {1, 3.0}}), 0.1, -6.75f, 7.5f},
      // Every value counts, the negative one too: (1 x -7.5 + -0.5 x -6.5) / 0.5.
      {"negative threshold", pixels({{0, 1.0}, {1, -0.5}}), -1.0, -8.5f, 7.5f},
      {"a NaN value adds nothing", pixels({{15, 2.0}, {0, nan}}), 0.1, 7.5f, 7.5f},
      {"a NaN threshold", pixels({{15, 2.0}}), nan, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [x, y] = GY730::centroid(c.values, c.threshold);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

TEST_F(Gy730Test, EveryCycleStampsTheImageAndBothPositions) {
  make();
  const auto spot = [](std::size_t k) { return k == 15 ? 2.0f : 0.0f; };
  // The second round repeats the values of the first exactly. It is the one that shows a cycle
  // notifies and stamps even when the image and the positions stay the same.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    tick();
    const std::uint64_t before = xtime::cached_ns.load();
    int notified = 0;
    std::vector<Disconnector> counting;
    for (Vertex* io : std::initializer_list<Vertex*>{&product->pixelated, &product->position_x, &product->position_y})
      counting.push_back(io->get(EVENT_VALUE_CHANGED).connect([&notified] { ++notified; }));
    cycleWith(spot);
    // The handlers hold a reference to notified, which ends with this round. They are disconnected
    // here so that the next cycle cannot call them with a dead counter.
    for (const Disconnector& d : counting) d();
    EXPECT_EQ(notified, 3) << "notified also when nothing changed";
    EXPECT_GE(product->pixelated.value.timestamp(), before);
    EXPECT_GE(product->position_x.value.timestamp(), before);
    EXPECT_GE(product->position_y.value.timestamp(), before);
    EXPECT_EQ(product->position_x.value.get(), 7.5);
    EXPECT_EQ(product->position_y.value.get(), 7.5);
    EXPECT_EQ(image()[15], 2.0);
  }
}

TEST_F(Gy730Test, TheImageShowsPresentAccumulatedOrRemaining) {
  make();
  // The dose file has to be in place before the guard is reset, as the remaining doses expected
  // below, 10 for every pixel, come from it.
  device.write(kDosePath, uniformFile(10.0));
  guard().resetController();
  // Present and accumulated values sit on different pixels, 20 and 30, so an image taken from the
  // wrong source shows up at once.
  const auto present = [](std::size_t k) { return k == 20 ? 4.0f : 0.0f; };
  const auto accumulated = [](std::size_t k) { return k == 30 ? 3.0f : 0.0f; };

  cycleWith(present, accumulated);
  EXPECT_EQ(image()[20], 4.0);
  EXPECT_EQ(image()[30], 0.0);

  product->accumulated_charge_enabled.value.set(true);
  cycleWith(present, accumulated);
  EXPECT_EQ(image()[20], 0.0);
  EXPECT_EQ(image()[30], 3.0);

  product->target_dose_enabled.value.set(true);
  cycleWith(present, accumulated);
  EXPECT_EQ(image(), std::vector<double>(256, 10.0)) << "the guard's remaining doses";
  // The position always follows the present values.
  EXPECT_FLOAT_EQ(product->position_x.value.get(), 4 - 7.5);
  // Pixel 20 is 1 x 16 + 4, so row 1 and column 4: x is 4 - 7.5 = -3.5 and y is 7.5 - 1 = 6.5,
  // although the image itself is a flat 10.
  EXPECT_FLOAT_EQ(product->position_y.value.get(), 7.5 - 1);
}

// The two switches are linked: the remaining dose cannot be on without the accumulated charge.
// That leaves three states, both off, accumulated alone and both on.
TEST_F(Gy730Test, PlotSwitches) {
  make();
  GY730& p = *product;

  // Remaining dose on while the accumulated charge is off: both on.
  cycle([](std::size_t) { return 5.0f; });
  p.target_dose_enabled.value.set(true);
  EXPECT_TRUE(p.accumulated_charge_enabled.isTrue());
  EXPECT_TRUE(p.target_dose_enabled.isTrue());
  // The clear is still a pending request to the ADC at this point, yet readAccumulated() must
  // already give 0 without waiting for the next cycle.
  EXPECT_TRUE(adc().clearPending()) << "the accumulated values are zeroed";
  std::array<float, GY730::kPixels> values;
  p.readAccumulated(values);
  EXPECT_EQ(values[0], 0.0f);
  EXPECT_EQ(p.figure_tooltip.value_unit.value.get(), "pC");
  EXPECT_FALSE(p.reset_charge_button.readonly.get());

  // "Zero" zeroes them.
  cycle([](std::size_t) { return 5.0f; });
  p.readAccumulated(values);
  // 5 and not 10: the cycle that ran before the switch was turned on must not be counted in.
  EXPECT_EQ(values[7], 5.0f);
  p.reset_charge_button.value.set(true);
  p.readAccumulated(values);
  EXPECT_EQ(values[7], 0.0f);

  // Accumulated charge off while the remaining dose is on: both off.
  p.accumulated_charge_enabled.value.set(false);
  EXPECT_FALSE(p.accumulated_charge_enabled.isTrue());
  EXPECT_FALSE(p.target_dose_enabled.isTrue());
  EXPECT_EQ(p.figure_tooltip.value_unit.value.get(), "nA");
  EXPECT_TRUE(p.reset_charge_button.readonly.get());
}

TEST_F(Gy730Test, AnImageOfAnotherSizeIsRefused) {
  // Each dimension is set wrong by itself, so a check that looked at just one of them would not
  // pass.
  for (const char* key : {"pixelated/width/value", "pixelated/height/value"}) {
    SCOPED_TRACE(key);
    test::CapturedOutput output;
    make(VTree().set(key, "8"));
    const std::vector<std::string> messages = output.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                              return m.rfind("Error: ", 0) == 0 && m.find("/gy730/pixelated refused") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(product->pixelated.width.value.get(), 16);
    EXPECT_EQ(product->pixelated.height.value.get(), 16);
    // After the refusal the product has to go on working: a cycle still fills 256 pixels, not the
    // 8 x 16 = 128 of the configured size.
    cycleWith([](std::size_t k) { return float(k); });
    EXPECT_EQ(image().size(), 256u);
  }
}

}  // namespace
