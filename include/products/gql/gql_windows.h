#pragma once
// What the beam plot's and the results' windows draw alike: the histogram
// window's frame (the figure above, a table below), the charge bars of a data
// set's channels over energy, and a table's "Detailed" section.

class GQL;
class GQLDataSet;
class HTML;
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

}  // namespace gql_windows
