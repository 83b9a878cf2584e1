#pragma once
// The colour of the local display's immediate-mode theme: four float
// components on the 0..255 scale (not 0..1), so that blends between palette
// entries keep their precision until the colour is packed for drawing.

struct nk_color;

struct Color {
  // Memory order: alpha, blue, green, red.
  float a = 255.0f;
  float b = 0.0f;
  float g = 0.0f;
  float r = 0.0f;

  constexpr Color() = default;
  constexpr Color(float red, float green, float blue, float alpha = 255.0f) : a(alpha), b(blue), g(green), r(red) {}

  // Each component truncated toward zero and clamped to 0..255 (NaN gives 0).
  operator nk_color() const;

  // Moves this colour towards `other` by the factor t, component by
  // component; a factor outside 0..1 overshoots, and the packing clamps.
  void lerp(const Color& other, float t);

  bool operator==(const Color&) const = default;

  static const Color black, white;
  static const Color dark_gray_1, dark_gray_2, dark_gray_3, dark_gray_4, dark_gray_5;
  static const Color gray_1, gray_2, gray_3, gray_4, gray_5;
  static const Color light_gray_1, light_gray_2, light_gray_3, light_gray_4, light_gray_5;
  static const Color blue_1, blue_2, blue_3, blue_4, blue_5;
  static const Color red_1, red_2, red_3, red_4, red_5;
  static const Color green_1, green_2, green_3, green_4, green_5;
  static const Color orange_1, orange_2, orange_3, orange_4, orange_5;
  static const Color gold_1, gold_2, gold_3, gold_4, gold_5;
};
