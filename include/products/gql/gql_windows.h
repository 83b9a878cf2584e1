#pragma once
// What the beam-range workspaces' windows draw alike: the histogram window's
// frame (the figure above, a table below), the charge bars of a data set's
// channels over energy, a table's "Detailed" section, a table as a window's
// whole body, and the overviews' detector header, comparison table and
// verdict row.

class AnalogIO;
class DigitalIO;
class GQL;
class GQLDataSet;
class HTML;
class IOBase;
class SelectIO;
class Vertex;
class VectorIOTable;

namespace gql_windows {

// The histogram window's frame: `holder`, the figure's column in the upper
// 70 %, and `lower`, the table's column in the lower 30 %.
struct HistogramFrame {
  HTML& outer;
  HTML& holder;
  HTML& lower;
};
HistogramFrame histogram_frame(HTML& element);

// The "gql_bars" figure of the channels of `shown`, at the energies of
// `calibration` and with the product's tooltip and colours; the caller adds
// what only its window shows.
HTML& charge_bars(HTML& holder, const GQL& gql, const GQLDataSet& shown, const Vertex& calibration);

// The table under an open "Detailed" summary.
HTML& detailed_section(HTML& element, const VectorIOTable& table);

// A table's own content as a window's whole body: a column as wide and as
// tall as the window; returns the column the content went into.
HTML& table_window_body(HTML& element, const VectorIOTable& table);

// The overview's large header: the detector choice with its accessory lamp.
HTML& detector_header(HTML& element, const SelectIO& selection, const DigitalIO& accessory);

// What the comparison table sets the actual values against, one per quantity.
struct References {
  const AnalogIO& energy;
  const AnalogIO& d80;
  const AnalogIO& spread;
  const AnalogIO& peak_percentage;
};

// The Actual / Reference / Delta table over mean energy, D80, energy spread
// and peak percentage of `actual`, with the tolerance info toggle in the Delta
// header. `read_only` draws every cell as shown only, whatever the IOs allow.
HTML& comparison_table(HTML& main, const GQLDataSet& actual, const References& reference,
                       const IOBase& tolerance_toggle, bool read_only);

// The right-aligned "Result: " row with the verdict's state tag.
HTML& verdict_row(HTML& main, const IOBase& result_state);

}  // namespace gql_windows
