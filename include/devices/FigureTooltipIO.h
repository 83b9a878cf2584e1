#pragma once
// The tooltip settings of a plot as one JSON text: units, period, the labels
// of the tooltip rows, optional vertical marker lines and optionally the
// figures of a Gaussian fit. A figure names it with its "tooltip-data-path"
// attribute; the page reads the value like any other field. The value is
// rebuilt from the children whenever one of them changes, from the node's
// initialisation on (empty before).
//
// Threads: the rebuild runs on the thread that changes a child.

#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"

class FigureTooltipIO : public StringIO {
 public:
  // The figures of a Gaussian fit as a JSON text of its own: the labels of
  // mean, standard_deviation and amplitude as keys, their texts as values.
  class GaussianFitTooltipIO : public StringIO {
   public:
    explicit GaussianFitTooltipIO(const VTree& tree);
    ~GaussianFitTooltipIO() override;

    void updateTooltip();

    StringIO mean;
    StringIO standard_deviation;
    StringIO amplitude;
    // For the page; not part of the JSON.
    StringIO amplitude_unit;
    StringIO format_gaussian_tooltip;
  };

  explicit FigureTooltipIO(const VTree& tree);
  ~FigureTooltipIO() override;

  // Compact JSON, keys in ascending byte order.
  void updateTooltip();

  DigitalIO x_axis_lines_disabled;
  AnalogVectorIO x_axis_lines;
  StringIO x_axis_lines_color;
  StringIO time_unit;
  StringIO value_unit;
  StringIO period;
  StringVectorIO filter_type;
  StringVectorIO label_tooltip;
  DigitalIO gaussian_fit_disabled;
  GaussianFitTooltipIO gaussian_fit_tooltip_io;
};
