#pragma once
// The local touch display of the treatment monitor console (the console's
// hidden child "display_gui"): the retained-mode display on the board's
// screen, with its touch controller on the board's I2C bus 2.
//
// Its screen, built once when the display starts: a header with the beam
// icon, the console's state message, a LOW/HIGH selector and the status
// indicators (power, TCS link, pulse cable, the two relay senses); under it
// a tab view on the left with the Home tab (dose progress, doses, threshold,
// session, the dose-rate chart, elapsed and remaining time), the Audio tab,
// the Network tab and the Admin tab. The widgets follow their IOs through
// their own bindings. The dose-rate chart's upper end is "max_range_graph"
// as it is when the screen is built.
//
// The display is meant only as the console's own child: below anything else
// its screen stays empty (one "Error: " line).
//
// Threads: built on the tree's thread; the screen is built and updated on
// the display's routine under its mutex.

#include "core/AnalogIO.h"
#include "graphics/LVGLOpenGLES.h"

class HL340;
class I2CBus;

// The beam-on icon of the header: 53 x 50 pixels of 32 bits (red, green,
// blue, alpha), colour format LV_IMG_CF_TRUE_COLOR_ALPHA.
extern const lv_img_dsc_t Beamon;

class HL340GUI : public LVGLOpenGLES {
 public:
  HL340GUI(const VTree& tree, I2CBus& bus);
  ~HL340GUI() override;

  // The page into the screen; the screen object itself is left as it is.
  void renderLVO(LVO& screen) override;
  void renderHomeTab(LVO& tab) const;
  void renderAudioTab(LVO& tab) const;
  void renderNetworkTab(LVO& tab) const;
  void renderAdminTab(LVO& tab) const;

  // The console this display belongs to; null below anything else.
  HL340* console() const { return console_; }

  AnalogIO max_range_graph;
  AnalogIO dose_graph_scale;

 private:
  HL340* console_ = nullptr;
};
