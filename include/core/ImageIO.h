#pragma once
// Two-dimensional images held as a vector of doubles, row by row from the
// top row (at the y domain maximum) to the bottom row, and shown in the
// browser as a heatmap figure. The size and the axis extents are read-only
// child IOs that owners set. BeamImageIO adds axes from a pixel pitch in
// millimetres, centred on zero, and beam statistics.
//
// Normalised coordinates: -1 at the minimum and +1 at the maximum of an axis,
// pixel centres spaced evenly from the first to the last pixel (the left
// column at -1, the top row at +1), the same frame as domainX and domainY.
// An axis of one pixel sits at 0.

#include "core/AnalogIO.h"
#include "core/IO.h"
#include "core/VectorIO.h"

class ImageIO : public AnalogVectorIO {
 public:
  explicit ImageIO(const VTree& tree);
  ~ImageIO() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  // The heatmap figure with both axes hidden.
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderDataSourceHTML(HTML& element, bool buffered) const override;
  HTML& renderPlotHTML(HTML& element) const override;

  // Each of these publishes the new image without comparing it with the old.
  void fill(double v);
  // Pixel centres run from the x minimum to the x maximum and from the y
  // maximum (top row) to the y minimum; means and sigmas in axis units.
  void setGaussian(double amplitude, double mean_x, double mean_y, double sigma_x, double sigma_y);
  // The source stretched over the image by linear interpolation; all zeros
  // with fewer than two source values.
  void resample(const std::vector<double>& source);
  // Swapping rows and columns needs a square image: otherwise the image is
  // left unchanged and the refusal logged.
  void reorient(bool mirror_x, bool mirror_y, bool swap);

  double domainX(double normalised) const;
  double domainY(double normalised) const;
  // Intensity-weighted mean position, normalised; the plain weighted sums
  // when the intensity sums to 0 (so (0, 0) for an all-zero image).
  void centroid(double& x, double& y) const;
  // Intensity-weighted sample spreads about the given normalised means.
  void spread(double mean_x, double mean_y, double& sigma_x, double& sigma_y) const;

  IO<int> width;
  IO<int> height;
  AnalogIO x_domain_min;
  AnalogIO x_domain_max;
  AnalogIO y_domain_min;
  AnalogIO y_domain_max;
  AnalogIO z_domain_min;
  AnalogIO z_domain_max;

 protected:
  int columns() const;
  int rows() const;
};

class BeamImageIO : public ImageIO {
 public:
  explicit BeamImageIO(const VTree& tree);
  ~BeamImageIO() override;

  // Pixel area and axis extents from the size and the pitches.
  void updateGeometry();
  // Every statistic of the current image.
  void updateStatistics();

  AnalogIO integral;
  AnalogIO mean_x;
  AnalogIO mean_y;
  AnalogIO mean_distance;
  AnalogIO sigma_x;
  AnalogIO sigma_y;
  AnalogIO pitch_x;
  AnalogIO pitch_y;
  AnalogIO pixel_area_cm;
  AnalogIO mean_x_mm;
  AnalogIO mean_y_mm;
  AnalogIO mean_distance_mm;
  AnalogIO sigma_x_mm;
  AnalogIO sigma_y_mm;

 private:
  void initialise();
};
