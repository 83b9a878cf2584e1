// The pixel spot: a Gaussian over the 16 x 16 pads whose centre follows its
// sources, each pad on the converter input its map assigns, read in planes.
#include "sim/PixelSpotSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/CapturedOutput.h"

namespace {

// Pixel k on input 255 - k: a map that is no identity, so a wrong lookup shows.
std::string pixel_spot_document(const std::string& x, const std::string& y, const std::string& extra = "") {
  std::string map;
  for (int k = 0; k < 256; ++k) map += (k ? "," : "") + std::to_string(255 - k);
  return R"({"pixel spots": {"chamber": {"amplitude": 2.0, "x": )" + x + R"(, "y": )" + y +
         R"(, "width": 1, "planes": ["chamber/low", "chamber/high"], "map": [)" + map + "]}" + extra + "}}";
}

TEST(PixelSpot, TheSpotsPadsOnTheirInputsInTwoPlanes) {
  sim::AnalogWorld world;
  world.setSource("spot/x", std::make_shared<sim::ConstantSource>(7.5));
  test::CapturedOutput out;
  // Column 15, row 0: pixel 15, input 240, in the second plane at 112.
  sim::configure_pixel_spots(world, pixel_spot_document("\"spot/x\"", "7.5"));
  EXPECT_TRUE(out.messages().empty()) << out.text();
  double first[128];
  double second[128];
  sim::sample_plane(world, "chamber/low", 0, first, 128);
  sim::sample_plane(world, "chamber/high", 0, second, 128);
  EXPECT_DOUBLE_EQ(second[112], 2.0);
  // Pixel 14 (one column to the left) is input 241; pixel 31 (one row down) input 224.
  EXPECT_NEAR(second[113], 2.0 * std::exp(-0.5), 1e-12);
  EXPECT_NEAR(second[96], 2.0 * std::exp(-0.5), 1e-12);
  // Pixel 240 (row 15, column 0) is input 15, far away.
  EXPECT_LT(first[15], 1e-40);

  // The spot moves with its source: centre on pixel 0 (x -7.5, y 7.5), input 255.
  world.setSource("spot/x", std::make_shared<sim::ConstantSource>(-7.5));
  sim::sample_plane(world, "chamber/high", 0, second, 128);
  EXPECT_DOUBLE_EQ(second[127], 2.0);
}

TEST(PixelSpot, EntriesThatCannotBeTaken) {
  sim::AnalogWorld world;
  test::CapturedOutput out;
  std::string twice;
  std::string identity = "[";
  for (int k = 0; k < 256; ++k) {
    twice += std::string(k ? "," : "") + (k == 1 ? "0" : std::to_string(k));
    identity += std::string(k ? "," : "") + std::to_string(k);
  }
  identity += "]";
  sim::configure_pixel_spots(world, R"({"pixel spots": {
      "short": {"amplitude": 1, "x": 0, "y": 0, "planes": ["a"], "map": [0, 1, 2]},
      "twice": {"amplitude": 1, "x": 0, "y": 0, "planes": ["b"], "map": [)" + twice + R"(]},
      "planes": {"amplitude": 1, "x": 0, "y": 0, "planes": ["c", "d", "e"], "map": [0]},
      "width": {"amplitude": 1, "x": 0, "y": 0, "width": 0, "planes": ["f"], "map": )" + identity + R"(},
      "itself": {"amplitude": "g", "x": 0, "y": 0, "planes": ["g"], "map": )" + identity + R"(}}})");
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) EXPECT_EQ(world.source(name), nullptr) << name;
  EXPECT_EQ(out.messages().size(), 5u) << out.text();
}

}  // namespace
