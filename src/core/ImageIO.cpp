#include "core/ImageIO.h"

#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

// The size, the extents and the statistics are the owner's to set.
VTree readonly_member(Vertex* parent, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(parent, name, label, detail).set("readonly", "true");
}

// Evenly spaced pixel centres from -1 (first) to +1 (last); 0 for one pixel.
double position(int index, int count) { return count > 1 ? 2.0 * index / (count - 1) - 1.0 : 0.0; }

VTree beam_defaults(const VTree& tree) {
  return VTree()
      .set("x_domain_min/units", "mm")
      .set("x_domain_max/units", "mm")
      .set("y_domain_min/units", "mm")
      .set("y_domain_max/units", "mm")
      .merge(tree);
}

}  // namespace

ImageIO::ImageIO(const VTree& tree)
    : AnalogVectorIO(VTree().set("icon", "media").merge(tree)),
      width(readonly_member(this, "width", "Width", "The number of pixels wide the image is.").set("value", "0")),
      height(readonly_member(this, "height", "Height", "The number of pixels tall the image is.").set("value", "0")),
      x_domain_min(readonly_member(this, "x_domain_min", "X Domain Min", "The minimum x axis value for the image.")
                       .set("value", "-1")),
      x_domain_max(readonly_member(this, "x_domain_max", "X Domain Max", "The maximum x axis value for the image.")
                       .set("value", "1")),
      y_domain_min(readonly_member(this, "y_domain_min", "Y Domain Min", "The minimum y axis value for the image.")
                       .set("value", "-1")),
      y_domain_max(readonly_member(this, "y_domain_max", "Y Domain Max", "The maximum y axis value for the image.")
                       .set("value", "1")),
      z_domain_min(readonly_member(this, "z_domain_min", "Z Domain Min", "The minimum measurable fullscale value.")),
      z_domain_max(readonly_member(this, "z_domain_max", "Z Domain Max", "The maximum measurable fullscale value.")) {}

ImageIO::~ImageIO() = default;

int ImageIO::columns() const { return std::max(width.value.get(), 0); }
int ImageIO::rows() const { return std::max(height.value.get(), 0); }

HTML& ImageIO::renderPreviewHTML(HTML& element) const { return renderPlotHTML(element); }

HTML& ImageIO::renderInlineHTML(HTML& element) const {
  return renderPlotHTML(element).setAttribute("bottom-axis-visible", "false").setAttribute("right-axis-visible", "false");
}

HTML& ImageIO::renderDataSourceHTML(HTML& element, bool buffered) const {
  HTML& source = AnalogVectorIO::renderDataSourceHTML(element, buffered);
  source.setAttribute("data-width", width.value.get());
  source.setAttribute("data-height", height.value.get());
  return source;
}

HTML& ImageIO::renderPlotHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("visualization-mode", "heatmap")
      .setAttribute("bottom-axis-rounded", "true")
      .setAttribute("right-axis-rounded", "true")
      .setAttribute("z-axis-color-map", "magma");
  if (!x_domain_min.value.isUnset()) {
    figure.setAttribute("bottom-axis-domain-min", x_domain_min.value.get());
    if (!x_domain_min.units.isUnset()) figure.setAttribute("bottom-axis-label-units", x_domain_min.units.get());
  }
  if (!x_domain_max.value.isUnset()) figure.setAttribute("bottom-axis-domain-max", x_domain_max.value.get());
  if (!y_domain_min.value.isUnset()) figure.setAttribute("right-axis-domain-min", y_domain_min.value.get());
  if (!y_domain_max.value.isUnset()) figure.setAttribute("right-axis-domain-max", y_domain_max.value.get());
  if (!z_domain_min.value.isUnset()) figure.setAttribute("z-axis-domain-min", z_domain_min.value.get());
  if (!z_domain_max.value.isUnset()) figure.setAttribute("z-axis-domain-max", z_domain_max.value.get());
  renderDataSourceHTML(figure, false);
  return figure;
}

void ImageIO::fill(double v) {
  value.setAlways(std::vector<double>(static_cast<std::size_t>(columns()) * rows(), v));
}

void ImageIO::setGaussian(double amplitude, double mx, double my, double sx, double sy) {
  const int w = columns(), h = rows();
  std::vector<double> pixels = value.get();
  if (w == 0) pixels.clear();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const int c = static_cast<int>(i % w), r = static_cast<int>(i / w);
    const double x = domainX(position(c, w));
    const double y = domainY(-position(r, h));
    pixels[i] = amplitude * std::exp(-((x - mx) * (x - mx) / (2 * sx * sx) + (y - my) * (y - my) / (2 * sy * sy)));
  }
  value.setAlways(pixels);
}

void ImageIO::resample(const std::vector<double>& source) {
  const std::size_t n = static_cast<std::size_t>(columns()) * rows();
  const std::size_t m = source.size();
  std::vector<double> pixels(n, 0.0);
  if (m >= 2 && n > 0) {
    pixels[0] = source[0];
    for (std::size_t i = 1; i < n; ++i) {
      const double t = static_cast<double>(i) * (m - 2) / (n - 1);
      const std::size_t k = std::min(static_cast<std::size_t>(std::floor(t)), m - 2);
      pixels[i] = source[k] + (source[k + 1] - source[k]) * (t - k);
    }
  }
  value.setAlways(pixels);
}

void ImageIO::reorient(bool mirror_x, bool mirror_y, bool swap) {
  const int w = columns(), h = rows();
  if (swap && w != h) {
    LOG("Error: ", getPath(), " cannot swap rows and columns of a ", w, "x", h, " image");
    return;
  }
  const std::vector<double> input = value.get();
  std::vector<double> output(input.size(), 0.0);
  for (std::size_t k = 0; w > 0 && k < input.size(); ++k) {
    const int q = static_cast<int>(k / w), p = static_cast<int>(k % w);
    const int qs = mirror_y ? h - 1 - q : q;
    const int ps = mirror_x ? w - 1 - p : p;
    const long from = swap ? static_cast<long>(ps) * w + qs : static_cast<long>(qs) * w + ps;
    // A vector longer than the image: pixels past it have no mirror image.
    if (from >= 0 && static_cast<std::size_t>(from) < input.size()) output[k] = input[from];
  }
  value.setAlways(output);
}

double ImageIO::domainX(double v) const {
  const double lo = x_domain_min.value.get(), hi = x_domain_max.value.get();
  return lo + (0.5 + 0.5 * v) * (hi - lo);
}

double ImageIO::domainY(double v) const {
  const double lo = y_domain_min.value.get(), hi = y_domain_max.value.get();
  return lo + (0.5 + 0.5 * v) * (hi - lo);
}

// The pixels read are those the size describes and the vector holds.
void ImageIO::centroid(double& x, double& y) const {
  x = 0;
  y = 0;
  const int w = columns(), h = rows();
  const std::vector<double> pixels = value.get();
  double sx = 0, sy = 0, s = 0;
  for (int c = 0; c < w; ++c)
    for (int r = 0; r < h; ++r) {
      const std::size_t i = static_cast<std::size_t>(r) * w + c;
      if (i >= pixels.size()) continue;
      sx += pixels[i] * position(c, w);
      sy += pixels[i] * -position(r, h);
      s += pixels[i];
    }
  x = s != 0 ? sx / s : sx;
  y = s != 0 ? sy / s : sy;
}

void ImageIO::spread(double mx, double my, double& sigma_x, double& sigma_y) const {
  const int w = columns(), h = rows();
  const std::vector<double> pixels = value.get();
  const std::size_t n = std::min(pixels.size(), static_cast<std::size_t>(w) * h);
  double qx = 0, qy = 0, s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = position(static_cast<int>(i % w), w), y = -position(static_cast<int>(i / w), h);
    qx += pixels[i] * (x - mx) * (x - mx);
    qy += pixels[i] * (y - my) * (y - my);
    s += pixels[i];
  }
  const double scale = n > 0 ? (n - 1.0) * s / n : 0.0;
  sigma_x = std::sqrt(qx / scale);
  sigma_y = std::sqrt(qy / scale);
}

// --- beam image -----------------------------------------------------------------------

namespace {

VTree stat(Vertex* parent, const char* name, const char* label, const char* units, const char* format) {
  VTree tree = readonly_member(parent, name, label);
  if (units) tree.set("units", units);
  if (format) tree.set("format", format);
  return tree;
}

VTree pitch(Vertex* parent, const char* name, const char* label) {
  return member::tree(parent, name, label).set("units", "mm").set("value", "1");
}

}  // namespace

BeamImageIO::BeamImageIO(const VTree& tree)
    : ImageIO(beam_defaults(tree)),
      integral(stat(this, "integral", nullptr, nullptr, nullptr)),
      mean_x(stat(this, "mean_x", "Mean X", nullptr, nullptr)),
      mean_y(stat(this, "mean_y", "Mean Y", nullptr, nullptr)),
      mean_distance(stat(this, "mean_distance", "Mean Distance", nullptr, nullptr)),
      sigma_x(stat(this, "sigma_x", "Sigma X", nullptr, nullptr)),
      sigma_y(stat(this, "sigma_y", "Sigma Y", nullptr, nullptr)),
      pitch_x(pitch(this, "pitch_x", "Pitch X")),
      pitch_y(pitch(this, "pitch_y", "Pitch Y")),
      pixel_area_cm(stat(this, "pixel_area_cm", "Pixel Area", "cm²", nullptr)),
      mean_x_mm(stat(this, "mean_x_mm", "Mean X", "mm", "0.1f")),
      mean_y_mm(stat(this, "mean_y_mm", "Mean Y", "mm", "0.1f")),
      mean_distance_mm(stat(this, "mean_distance_mm", "Mean Distance", "mm", "0.1f")),
      sigma_x_mm(stat(this, "sigma_x_mm", "Sigma X", "mm", "0.1f")),
      sigma_y_mm(stat(this, "sigma_y_mm", "Sigma Y", "mm", "0.1f")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { initialise(); });
}

BeamImageIO::~BeamImageIO() = default;

void BeamImageIO::initialise() {
  for (IOBase* io : {static_cast<IOBase*>(&width), static_cast<IOBase*>(&height), static_cast<IOBase*>(&pitch_x),
                     static_cast<IOBase*>(&pitch_y)})
    io->get(EVENT_VALUE_CHANGED).connect([this] { updateGeometry(); });
  updateGeometry();
}

void BeamImageIO::updateGeometry() {
  const double w = width.value.get(), h = height.value.get();
  const double px = pitch_x.value.get(), py = pitch_y.value.get();
  pixel_area_cm.value.set(px * py * (0.1 * 0.1));
  x_domain_min.value.set(w * px * -0.5);
  x_domain_max.value.set(w * px * 0.5);
  y_domain_min.value.set(h * py * -0.5);
  y_domain_max.value.set(h * py * 0.5);
}

// Spreads are widths, not positions: they scale by half the axis extent.
// The mean distance in millimetres is the length of the millimetre mean.
void BeamImageIO::updateStatistics() {
  updateGeometry();
  integral.value.set(sum());
  double mx = 0, my = 0;
  centroid(mx, my);
  mean_x.value.set(mx);
  mean_y.value.set(my);
  mean_distance.value.set(std::sqrt(mx * mx + my * my));
  const double x_mm = domainX(mx), y_mm = domainY(my);
  mean_x_mm.value.set(x_mm);
  mean_y_mm.value.set(y_mm);
  mean_distance_mm.value.set(std::sqrt(x_mm * x_mm + y_mm * y_mm));
  double sx = 0, sy = 0;
  spread(mx, my, sx, sy);
  sigma_x.value.set(sx);
  sigma_y.value.set(sy);
  sigma_x_mm.value.set(sx * 0.5 * (x_domain_max.value.get() - x_domain_min.value.get()));
  sigma_y_mm.value.set(sy * 0.5 * (y_domain_max.value.get() - y_domain_min.value.get()));
}
