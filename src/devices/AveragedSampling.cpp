#include "devices/AveragedSampling.h"

#include <algorithm>
#include <cmath>

#include "core/IOBase.h"
#include "formats/HTML.h"

namespace averaged_sampling {

std::uint32_t conversions_per_sample(double conversion_frequency, double sample_frequency) {
  if (!(sample_frequency > 0)) return 1;
  const double ratio = std::trunc(conversion_frequency / sample_frequency);
  if (!(ratio > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(ratio, 4294967295.0));
}

double averaged_sample_period(std::uint32_t count, double conversion_frequency) {
  return conversion_frequency > 0 ? double(count) / conversion_frequency : 0.0;
}

HTML& render_sampling_summary(HTML& element, const IOBase& setting) {
  HTML& details = element.addChild("details");
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("series-configuration");
  summary.addLabel("bp5-label grow-1", setting.getLabel());
  setting.renderInputHTML(summary).addClass("compact");
  return details;
}

void render_plot_links(HTML& element, const std::string& path, const std::function<void(HTML&)>& plot,
                       const std::function<void(HTML&)>& raw) {
  const auto link = [&element, &path](const char* leaf, const char* label, const std::function<void(HTML&)>& draw) {
    HTML& div = element.addDiv("");
    div.setAttribute("path", path + leaf);
    div.setAttribute("icon", "timeline-line-chart");
    div.setAttribute("label", label);
    draw(div.addChild("figure"));
  };
  link("/plot", "Calibrated Plot", plot);
  link("/raw", "Raw Voltage Plot", raw);
}

}  // namespace averaged_sampling
