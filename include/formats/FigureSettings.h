#pragma once
// The axes and grid of a line figure, as the browser's plot element reads
// them from its attributes: the bottom axis, the right axis with its label,
// number format (".4g"), padding (80) and domain, and both grids on. Each
// page sets what is its own on the figure (class, style, data sources) and
// names only where its axes differ:
//
//   FigureSettings{.right_label = "Cell Voltage", .right_mode = "fit"}.apply(figure);

class HTML;

struct FigureSettings {
  // A time axis at the bottom, its label shown and its ends rounded; else a
  // linear scale with no time, no label and its ends as they are.
  bool time_bottom = true;
  // The bottom axis's domain mode; left to the browser where null.
  const char* bottom_mode = nullptr;
  double bottom_min = 0;
  double bottom_max = 10;
  bool left_axis_visible = true;
  // The right axis's label; none shown where null.
  const char* right_label = nullptr;
  const char* right_mode = "fixed_soft";
  int right_padding = 80;
  double right_min = -1;
  double right_max = 1;

  // Sets the settings on the figure, the line settings area off; returns it.
  HTML& apply(HTML& figure) const;
};
