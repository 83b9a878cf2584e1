#include "std/Color.h"

#include "graphics/nk.h"

// Constant-initialised, so other static initialisers may use the palette.
constinit const Color Color::black{16, 22, 26};
constinit const Color Color::white{255, 255, 255};

constinit const Color Color::dark_gray_1{24, 32, 38};
constinit const Color Color::dark_gray_2{32, 43, 51};
constinit const Color Color::dark_gray_3{41, 55, 66};
constinit const Color Color::dark_gray_4{48, 64, 77};
constinit const Color Color::dark_gray_5{57, 75, 89};

constinit const Color Color::gray_1{92, 112, 128};
constinit const Color Color::gray_2{115, 134, 148};
constinit const Color Color::gray_3{138, 155, 168};
constinit const Color Color::gray_4{167, 184, 194};
constinit const Color Color::gray_5{191, 204, 214};

constinit const Color Color::light_gray_1{206, 217, 224};
constinit const Color Color::light_gray_2{216, 225, 232};
constinit const Color Color::light_gray_3{225, 232, 237};
constinit const Color Color::light_gray_4{235, 241, 245};
constinit const Color Color::light_gray_5{245, 248, 250};

constinit const Color Color::blue_1{25, 90, 138};
constinit const Color Color::blue_2{31, 107, 163};
constinit const Color Color::blue_3{37, 124, 189};
constinit const Color Color::blue_4{46, 149, 214};
constinit const Color Color::blue_5{72, 175, 240};

constinit const Color Color::red_1{168, 42, 42};
constinit const Color Color::red_2{194, 48, 48};
constinit const Color Color::red_3{219, 55, 55};
constinit const Color Color::red_4{245, 86, 86};
constinit const Color Color::red_5{246, 115, 115};

constinit const Color Color::green_1{28, 102, 64};
constinit const Color Color::green_2{38, 128, 80};
constinit const Color Color::green_3{47, 153, 96};
constinit const Color Color::green_4{56, 179, 113};
constinit const Color Color::green_5{65, 204, 145};

constinit const Color Color::orange_1{166, 99, 33};
constinit const Color Color::orange_2{191, 115, 38};
constinit const Color Color::orange_3{217, 130, 43};
constinit const Color Color::orange_4{242, 157, 73};
constinit const Color Color::orange_5{249, 179, 102};

constinit const Color Color::gold_1{166, 121, 9};
constinit const Color Color::gold_2{191, 140, 10};
constinit const Color Color::gold_3{217, 158, 10};
constinit const Color Color::gold_4{242, 184, 36};
constinit const Color Color::gold_5{251, 201, 64};

namespace {

int to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<int>(v);
}

}  // namespace

Color::operator nk_color() const { return nk_rgba(to_byte(r), to_byte(g), to_byte(b), to_byte(a)); }

void Color::lerp(const Color& other, float t) {
  r += (other.r - r) * t;
  g += (other.g - g) * t;
  b += (other.b - b) * t;
  a += (other.a - a) * t;
}
