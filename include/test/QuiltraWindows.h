#pragma once
// A work window ("quiltra_windows") that shows a fixed-size workspace area,
// which the browser interface fills.

#include "web/WorkWindow.h"

class QuiltraWindows : public WorkWindow {
 public:
  explicit QuiltraWindows(const VTree& tree);
  ~QuiltraWindows() override;

  // Appends one "workspace" element of 1000 x 1000 pixels; returns the
  // element it was given.
  HTML& renderContentHTML(HTML& element) const override;
};
