#include "products/TORVAParam.h"

#include <iterator>

#include "formats/HTML.h"

namespace {

VTree torva_param_defaults(const VTree& tree) { return VTree().set("icon", "automatic-updates").merge(tree); }

struct ParamText {
  const char* label;
  const char* units;
};

constexpr ParamText kParamTexts[TORVAParam::kCount] = {
    {"Control Register", ""},
    {"Number Of Strips", ""},
    {"Min Input Volts", "V"},
    {"Max Input Volts", "V"},
    {"Volts To Gp K0", ""},
    {"Volts To Gp K1", ""},
    {"Ic K0", ""},
    {"Ic K1", ""},
    {"Ic K2", ""},
    {"Amps To Volts Strip", ""},
    {"Amps To Volts HCC", ""},
    {"Rest Mass Of Proton Mev", ""},
    {"Position K0", ""},
    {"Position K1", ""},
    {"Pitch mm", "mm"},
    {"Nominal Hv", "V"},
    {"Energy Mev", "MeV"},
    {"Current Volts", "V"},
    {"Position", "mm"},
    {"Sigma", "mm"},
    {"Temperature C", "\u00b0C"},
    {"Pressure mbar", "mBar"},
    {"Humidity Pct", "%"},
    {"High Voltage", "V"},
    {"Spot", ""},
    {"Timeslice", ""},
    {"State", ""},
    {"Error Type", ""},
    {"Error Value", ""},
    {"Error Spot", ""},
    {"Error State", ""},
    {"Error Offset", ""},
    {"Error Duration", ""},
    {"Error Delay", ""},
    {"Error Mask1", ""},
    {"Error Mask2", ""},
    {"Error Mask3", ""},
    {"Error Mask4", ""},
    {"Px3mode", ""},
    {"X Position", ""},
    {"Y Position", ""},
    {"X Sigma", ""},
    {"Y Sigma", ""},
    {"Acsimip", ""},
    {"Hpfweight", ""},
    {"Hpftau", ""},
    {"Reference V", ""},
};

}  // namespace

TORVAParam::TORVAParam(const VTree& tree)
    : Component(torva_param_defaults(tree)),
      params(VTree(this).set("name", "param_").set("label", "Param").set("format", ".2f")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { applyLabelsAndUnits(); });
}

TORVAParam::~TORVAParam() = default;

void TORVAParam::applyLabelsAndUnits() {
  for (std::size_t i = 0; i < kCount; ++i) {
    params[i].label.set(kParamTexts[i].label);
    params[i].units.set(kParamTexts[i].units);
  }
}

HTML& TORVAParam::renderContentHTML(HTML& element) const {
  HTML& fieldset = element.addDiv("gaps grow-1 align-top").addChild("fieldset");
  fieldset.setAttribute("style", "flex-direction: row;");
  fieldset.addChild("legend").setText("Param");
  constexpr std::size_t kColumnStarts[] = {0, 16, 32, kCount};
  for (std::size_t column = 0; column + 1 < std::size(kColumnStarts); ++column) {
    HTML& box = fieldset.addColumn("gaps justify-start");
    box.setAttribute("style", "margin: 0 0.5rem 0 0.5rem;");
    for (std::size_t i = kColumnStarts[column]; i < kColumnStarts[column + 1]; ++i)
      params[i].renderPreviewHTML(box).addClass("bp5-inline compact").setAttribute("style", "margin-bottom: 5px;");
  }
  return element;
}

HTML& TORVAParam::renderPreviewHTML(HTML& element) const {
  renderLinkHTML(element.addChild("header"));
  HTML& group = element.addDiv("column gaps");
  at(19).renderInlineHTML(group);
  at(20).renderInlineHTML(group);
  return element;
}

HTML& TORVAParam::renderInlineHTML(HTML& element) const {
  HTML& box = element.addDiv("");
  box.setAttribute("style", "flex-basis: 6rem;");
  renderLinkHTML(box);
  at(19).renderPreviewHTML(box).addClass("bp5-inline compact");
  at(20).renderPreviewHTML(box).addClass("bp5-inline compact");
  return box;
}
