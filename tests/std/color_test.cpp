#include "std/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "graphics/nk.h"

namespace {

TEST(Color, PaletteEntriesPackAsTheirRgb) {
  struct Case {
    const Color& color;
    nk_color packed;
  };
  const Case cases[] = {
      {Color::red_3, {219, 55, 55, 255}},      {Color::black, {16, 22, 26, 255}},
      {Color::white, {255, 255, 255, 255}},    {Color::dark_gray_1, {24, 32, 38, 255}},
      {Color::dark_gray_5, {57, 75, 89, 255}}, {Color::light_gray_5, {245, 248, 250, 255}},
      {Color::blue_4, {46, 149, 214, 255}},    {Color::green_4, {56, 179, 113, 255}},
      {Color::orange_4, {242, 157, 73, 255}},  {Color::gold_5, {251, 201, 64, 255}},
  };
  for (const auto& c : cases) {
    const nk_color packed = c.color;
    EXPECT_EQ(packed, c.packed) << int(packed.r) << "," << int(packed.g) << "," << int(packed.b);
  }
}

TEST(Color, ComponentsLieAlphaBlueGreenRed) {
  EXPECT_EQ(offsetof(Color, a), 0u);
  EXPECT_EQ(offsetof(Color, b), sizeof(float));
  EXPECT_EQ(offsetof(Color, g), 2 * sizeof(float));
  EXPECT_EQ(offsetof(Color, r), 3 * sizeof(float));
  EXPECT_EQ(sizeof(Color), 4 * sizeof(float));
  const Color& blue = Color::blue_4;
  EXPECT_EQ(blue.a, 255.0f);
  EXPECT_EQ(blue.b, 214.0f);
  EXPECT_EQ(blue.g, 149.0f);
  EXPECT_EQ(blue.r, 46.0f);
}

TEST(Color, PackingTruncatesAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const nk_color packed = Color(300.0f, -5.0f, 254.9f, 0.7f);
  EXPECT_EQ(packed, (nk_color{255, 0, 254, 0}));
  const nk_color odd = Color(nan, inf, -inf, 1e30f);
  EXPECT_EQ(odd, (nk_color{0, 255, 0, 255}));
}

TEST(Color, LerpMovesTowardsTheOther) {
  Color c = Color::red_3;
  c.lerp(Color::blue_4, 0);
  EXPECT_EQ(c, Color::red_3);
  c.lerp(Color::blue_4, 1);
  EXPECT_EQ(c, Color::blue_4);

  Color half = Color::black;
  half.lerp(Color::white, 0.5f);
  EXPECT_FLOAT_EQ(half.r, (16 + 255) / 2.0f);
  EXPECT_FLOAT_EQ(half.g, (22 + 255) / 2.0f);
  EXPECT_FLOAT_EQ(half.b, (26 + 255) / 2.0f);
  EXPECT_FLOAT_EQ(half.a, 255);

  // A factor beyond 1 overshoots; packing brings it back into range.
  Color over = Color::black;
  over.lerp(Color::white, 2);
  EXPECT_GT(over.r, 255);
  EXPECT_EQ(static_cast<nk_color>(over), (nk_color{255, 255, 255, 255}));
  Color under = Color::white;
  under.lerp(Color::black, 2);
  EXPECT_LT(under.r, 0);
  EXPECT_EQ(static_cast<nk_color>(under), (nk_color{0, 0, 0, 255}));
}

}  // namespace
