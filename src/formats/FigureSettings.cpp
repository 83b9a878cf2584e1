#include "formats/FigureSettings.h"

#include "formats/HTML.h"

// The order of the calls decides the order in which the written element lists
// the attributes (the attribute map iterates as it was filled): it stays, so
// that the pages stay as they were written.
HTML& FigureSettings::apply(HTML& figure) const {
  figure.setAttribute("line-settings-area", false);
  if (time_bottom) {
    figure.setAttribute("bottom-axis-label-visible", true);
  } else {
    figure.setAttribute("bottom-axis-scale-mode", "linear");
    figure.setAttribute("bottom-axis-time-mode", "none");
  }
  if (bottom_mode) figure.setAttribute("bottom-axis-domain-mode", bottom_mode);
  figure.setAttribute("bottom-axis-rounded", time_bottom);
  figure.setAttribute("bottom-axis-domain-min", bottom_min);
  figure.setAttribute("bottom-axis-domain-max", bottom_max);
  if (!time_bottom) {
    figure.setAttribute("bottom-axis-label-visible", false);
    figure.setAttribute("bottom-axis-label-text", "");
    figure.setAttribute("bottom-axis-label-units", "");
  }
  if (!left_axis_visible) figure.setAttribute("left-axis-visible", false);
  if (right_label) {
    figure.setAttribute("right-axis-label-visible", true);
    figure.setAttribute("right-axis-label-text", right_label);
  }
  figure.setAttribute("right-axis-format", ".4g");
  figure.setAttribute("right-axis-domain-mode", right_mode);
  figure.setAttribute("right-axis-padding", right_padding);
  figure.setAttribute("right-axis-domain-min", right_min);
  figure.setAttribute("right-axis-domain-max", right_max);
  figure.setAttribute("grid-visible-x", true);
  figure.setAttribute("grid-visible-y", true);
  return figure;
}
