#include "products/hl340/HL340GUI.h"

#include <array>
#include <cstdint>

#include "core/AdminManager.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "products/hl340/HL340.h"
#include "std/logging.h"

namespace {

// --- the beam-on icon -----------------------------------------------------------
// A trefoil on a yellow disc with a dark rim, drawn here at compile time with
// 4 x 4 samples per pixel, so the edges blend into the header.

constexpr int kBeamonWidth = 53;
constexpr int kBeamonHeight = 50;
constexpr int kBeamonSamples = 4;

struct BeamonColour {
  int red, green, blue;
};
constexpr BeamonColour kBeamonInk{0x1C, 0x21, 0x27};
constexpr BeamonColour kBeamonYellow{0xFF, 0xC9, 0x40};

// What lies at a point (pixel units, from the icon's centre): nothing (the
// answer is false), the rim or the trefoil (ink), or the disc.
constexpr bool beamon_at(double x, double y, BeamonColour& colour) {
  const double d2 = x * x + y * y;
  if (d2 > 24.0 * 24.0) return false;
  colour = kBeamonYellow;
  if (d2 > 22.0 * 22.0 || d2 < 4.5 * 4.5) {
    colour = kBeamonInk;
  } else if (d2 >= 7.0 * 7.0 && d2 <= 19.5 * 19.5) {
    // Three blades of 60 degrees, the first pointing up: within 30 degrees
    // of a blade's direction u, u.p >= |p| cos 30, i.e. (u.p)^2 >= 3/4 |p|^2.
    constexpr double kHalfRoot3 = 0.8660254037844386;
    constexpr double blades[3][2] = {{0.0, -1.0}, {-kHalfRoot3, 0.5}, {kHalfRoot3, 0.5}};
    for (const auto& u : blades) {
      const double dot = u[0] * x + u[1] * y;
      if (dot > 0 && dot * dot >= 0.75 * d2) colour = kBeamonInk;
    }
  }
  return true;
}

constexpr std::array<std::uint8_t, kBeamonWidth * kBeamonHeight * 4> beamon_pixels() {
  std::array<std::uint8_t, kBeamonWidth * kBeamonHeight * 4> pixels{};
  const double cx = kBeamonWidth / 2.0, cy = kBeamonHeight / 2.0;
  for (int py = 0; py < kBeamonHeight; ++py)
    for (int px = 0; px < kBeamonWidth; ++px) {
      int covered = 0, red = 0, green = 0, blue = 0;
      for (int sy = 0; sy < kBeamonSamples; ++sy)
        for (int sx = 0; sx < kBeamonSamples; ++sx) {
          BeamonColour colour{};
          const double x = px + (sx + 0.5) / kBeamonSamples - cx;
          const double y = py + (sy + 0.5) / kBeamonSamples - cy;
          if (!beamon_at(x, y, colour)) continue;
          ++covered;
          red += colour.red, green += colour.green, blue += colour.blue;
        }
      std::uint8_t* p = &pixels[static_cast<std::size_t>(py * kBeamonWidth + px) * 4];
      if (covered == 0) continue;
      p[0] = static_cast<std::uint8_t>(red / covered);
      p[1] = static_cast<std::uint8_t>(green / covered);
      p[2] = static_cast<std::uint8_t>(blue / covered);
      p[3] = static_cast<std::uint8_t>(255 * covered / (kBeamonSamples * kBeamonSamples));
    }
  return pixels;
}

constexpr auto kBeamonPixels = beamon_pixels();

// --- the page ------------------------------------------------------------------

// The LOW/HIGH selector's buttons: a symbol glyph, a blank and the word. The
// layer keeps the map's address, so it lives as long as the program.
const char* kLevelMap[] = {"\xEF\x80\xA7 LOW", "\xEF\x80\xA8 HIGH", ""};

// Tab texts: a glyph of the symbol font over the word.
constexpr const char* kHomeTab = "\xEF\x80\x95\nHome";
constexpr const char* kAudioTab = "\xEF\x80\xA8\nAudio";
constexpr const char* kNetworkTab = "\xEF\x87\xAB\nNetwork";
constexpr const char* kAdminTab = "\xEF\x80\x93\nAdmin";

constexpr lv_coord_t kTabBarWidth = 106;

// The pages beside Home hold a few IOs in the middle of the screen.
LVO& centred_page(LVO& tab) { return tab.pad(10, 150).flexCenter(); }

// The network node the board's Ethernet interface belongs to: the root's.
NetworkManager* network_of(const HL340& console) { return dynamic_cast<NetworkManager*>(console.dm0.getParent()); }

// The root's administration node, as the console's board finds it.
const AdminManager* admin_of(const Vertex& node) {
  const Vertex* top = node.getRoot();
  return top ? dynamic_cast<const AdminManager*>(top->findChild("admin")) : nullptr;
}

// The display's default detail. The display component it is built on puts
// its own detail in the place of any it is given, so this one never shows.
VTree hl340_gui_defaults(const VTree& tree) { return VTree().set("detail", "LVGL OpenGLES").merge(tree); }

}  // namespace

const lv_img_dsc_t Beamon = {
    {LV_IMG_CF_TRUE_COLOR_ALPHA, kBeamonWidth, kBeamonHeight},
    static_cast<std::uint32_t>(kBeamonPixels.size()),
    kBeamonPixels.data(),
};

HL340GUI::HL340GUI(const VTree& tree, I2CBus& bus)
    : LVGLOpenGLES(hl340_gui_defaults(tree), bus),
      max_range_graph(member::tree(this, "max_range_graph", nullptr, "Max range of dose rate after a few samples.")
                          .set("units", "MU/s")
                          .set("value", "5")),
      dose_graph_scale(member::tree(this, "dose_graph_scale", nullptr,
                                    "Divide the dose rate value by the scale factor so as not to exceed the INT16 "
                                    "range.")
                           .set("value", "1")),
      // The console builds its display first among its children: it is
      // still under construction here, past its board, which is all the
      // cast needs. Its IOs are read only when the screen is built.
      console_(dynamic_cast<HL340*>(getParent())) {}

HL340GUI::~HL340GUI() = default;

void HL340GUI::renderLVO(LVO& screen) {
  if (!console_) {
    LOG("Error: ", getPath(), " is not the display of a console; its screen stays empty");
    return;
  }
  const HL340& c = *console_;
  LVO& page = screen.column().fullSize().noScroll();

  LVO& header = page.row().fullWidth().height(110).gap(20).pad(10);
  LVO& beam = header.column().width(100).fullHeight().flexCenter();
  beam.image().imageSource(&Beamon).pivot(50, 50).angle(0).size(53, 50).noScroll();
  beam.label("BEAM OFF").textCenter().fontSize16();

  LVO& status = header.column().grow(1).fullHeight();
  LVO& top = status.row().fullWidth().height(40).noScroll();
  c.state_message.renderStateBoxLVO(top).grow(1).fullHeight();
  top.buttonMatrix()
      .width(200)
      .fullHeight()
      .buttonMap(kLevelMap)
      .buttonControlAll(LV_BTNMATRIX_CTRL_CHECKABLE)
      .oneChecked()
      .buttonControl(LV_BTNMATRIX_CTRL_CHECKED, 1);
  LVO& indicators = status.row().fullWidth().grow(1);
  c.power_state.renderIndicatorLVO(indicators);
  c.tcs_state.renderIndicatorLVO(indicators);
  c.cable_state.renderIndicatorLVO(indicators);
  c.relay_a_sense_line.readback.renderInvertedIndicatorLVO(indicators);
  c.relay_b_sense_line.readback.renderInvertedIndicatorLVO(indicators);

  LVO& tabs = page.tabview(LV_DIR_LEFT, kTabBarWidth).fullWidth().grow(1);
  renderHomeTab(tabs.tab(kHomeTab));
  renderAudioTab(centred_page(tabs.tab(kAudioTab)));
  renderNetworkTab(centred_page(tabs.tab(kNetworkTab)));
  renderAdminTab(centred_page(tabs.tab(kAdminTab)));
}

void HL340GUI::renderHomeTab(LVO& tab) const {
  if (!console_) return;
  const HL340Dose& dose = console_->dose;
  dose.progress.renderProgressBarLVO(tab).fullWidth();

  LVO& row = tab.row().fullWidth().grow(1).gap(20);
  LVO& values = row.column().width(440).fullHeight().gap(20);
  dose.delivered_dose.renderRowLVO(values).fontSize42();
  dose.unfiltered_dose.renderRowLVO(values);
  dose.max_threshold.renderRowLVO(values).fontSize42();
  console_->treatment_controller.session_id_int.renderRowLVO(values).readonly();

  LVO& rate = row.column().grow(1).fullHeight();
  // The range is the one of the moment the screen is built.
  const auto top = static_cast<lv_coord_t>(max_range_graph.value.get());
  LVO& chart = dose.delivered_dose.rate.renderCardLVO(rate).chartYRange(0, top).fullWidth().grow(1);
  // The card takes the height the two time columns leave, for the chart to grow into.
  if (LVO* card = chart.getParent()) card->grow(1);
  dose.time_elapsed.string_formatted.renderColumnLVO(rate);
  dose.progress.time_remaining_string.renderColumnLVO(rate);
}

void HL340GUI::renderAudioTab(LVO& tab) const {
  if (!console_) return;
  console_->audio.system_volume.renderColumnLVO(tab).fontSize42();
  console_->dose.audio_threshold_dose.renderColumnLVO(tab).fontSize42();
  console_->audio.play_button.renderButtonLVO(tab);
}

void HL340GUI::renderNetworkTab(LVO& tab) const {
  if (!console_) return;
  const NetworkInterface& ethernet = console_->dm0;
  ethernet.mac_address.renderColumnLVO(tab);
  ethernet.ip_address_v4.renderColumnLVO(tab);
  ethernet.dhcp_enabled.renderCheckboxLVO(tab).padTop(20);
  ethernet.static_address.renderColumnLVO(tab);
  ethernet.static_netmask.renderColumnLVO(tab);
  ethernet.static_broadcast.renderColumnLVO(tab);
  if (const NetworkManager* net = network_of(*console_)) net->default_gateway.renderColumnLVO(tab);
}

void HL340GUI::renderAdminTab(LVO& tab) const {
  if (!console_) return;
  const AdminManager* admin = admin_of(*this);
  const NetworkManager* net = network_of(*console_);
  if (admin) admin->mode.renderColumnLVO(tab).readonly();
  if (net) net->hostname.renderColumnLVO(tab);
  if (!admin) return;
  admin->serial.renderColumnLVO(tab).readonly();
  admin->version.renderColumnLVO(tab);
  admin->version_int.renderColumnLVO(tab);
  admin->clock.system_time_string.renderColumnLVO(tab).readonly().width(300);
  admin->clock.uptime_message.renderColumnLVO(tab).readonly().width(300);
}
