#include "devices/CurrentInput.h"

#include "formats/HTML.h"
#include "pru/PRUPacketInbox.h"

namespace current_input {

void addRangeOptions(SelectIO& select, std::span<const TIARange> ranges,
                     std::vector<std::unique_ptr<ButtonIO>>& options) {
  for (const TIARange& r : ranges)
    options.push_back(std::make_unique<ButtonIO>(VTree(&select).set("name", r.name).set("label", r.label)));
}

void addFrontends(AnalogInIO& channel, std::span<const TIARange> ranges,
                  std::vector<std::unique_ptr<TIAFrontendIO>>& frontends) {
  for (const TIARange& r : ranges) {
    VTree tree = VTree(&channel.frontend)
                     .set("name", r.name)
                     .set("resistance/value", r.resistance)
                     .set("bandwidth/value", r.bandwidth);
    if (r.calibration_voltage_maximum) tree.set("calibration_voltage_maximum/value", r.calibration_voltage_maximum);
    frontends.push_back(std::make_unique<TIAFrontendIO>(tree, channel));
  }
}

void addUnitOptions(SelectIO& select, std::vector<std::unique_ptr<ButtonIO>>& options) {
  for (const Unit& u : kUnits)
    options.push_back(std::make_unique<ButtonIO>(VTree(&select).set("name", u.name).set("label", u.label)));
}

void restartAround(PRUPacketInbox& inbox, std::initializer_list<AnalogInIO*> channels,
                   const std::function<void()>& change) {
  inbox.reset();
  inbox.clearReady();
  change();
  for (AnalogInIO* channel : channels) channel->resetAverage();
  inbox.discardPending();
  inbox.setReady();
}

HTML& figure(HTML& element, const char* classes, const char* axis_label, const char* domain_mode, double domain_min,
             double domain_max) {
  element = HTML("figure");
  element.setAttribute("class", classes);
  element.setAttribute("line-settings-area", false);
  element.setAttribute("bottom-axis-label-visible", true);
  element.setAttribute("bottom-axis-rounded", true);
  element.setAttribute("bottom-axis-domain-min", 0);
  element.setAttribute("bottom-axis-domain-max", 10);
  element.setAttribute("right-axis-label-visible", true);
  element.setAttribute("right-axis-label-text", axis_label);
  element.setAttribute("right-axis-format", ".4g");
  element.setAttribute("right-axis-domain-mode", domain_mode);
  element.setAttribute("right-axis-padding", 80);
  element.setAttribute("right-axis-domain-min", domain_min);
  element.setAttribute("right-axis-domain-max", domain_max);
  element.setAttribute("grid-visible-x", true);
  element.setAttribute("grid-visible-y", true);
  return element;
}

}  // namespace current_input
