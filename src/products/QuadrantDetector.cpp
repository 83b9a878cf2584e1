/*
 * Turns the currents of four quadrant channels into a beam position, its distance from a nominal
 * point and a Gaussian image of the beam. Each evaluation recomputes the position from the channel
 * values and stores it in the result nodes, from which the distance and the image are then
 * derived. Changing a setting triggers the calculations connected to it in the constructor. The
 * image is redrawn less often than the position, paced by a counter that all detectors share. The
 * remaining methods render the same nodes as summaries, forms and charts.
 */
#include "products/QuadrantDetector.h"

#include <cmath>

#include "core/member.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"

namespace {

constexpr const char* kQuadrantInline = "bp5-inline compact";
constexpr const char* kQuadrantMillimetres = "mm";

VTree quadrant_defaults(const VTree& tree) {
  return VTree()
      .set("name", "quadrant_detector")
      .set("label", "Quadrant Detector")
      .set("detail", "Manages the calculations and configurations of parameters related to quadrant detector workflow.")
      .set("icon", "grid-view")
      .merge(tree);
}

// A read-only result in millimetres.
VTree quadrant_result(Vertex* owner, const char* name, const char* label, const char* detail, const char* color) {
  // Marked read-only for the interface; the code itself sets these values in computePosition and
  // computeDistance.
  return member::tree(owner, name, label, detail)
      .set("units", kQuadrantMillimetres)
      .set("format", "+.3f")
      .set("color", color)
      .set("readonly", "true");
}

VTree quadrant_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                       const char* value) {
  // Unlike the results, a setting is stored with the configuration and needs protected permission.
  // The value given here is its default.
  return member::tree(owner, name, label, detail)
      .set("units", units)
      .set("value", value)
      .set("store", "config")
      .set("permissions", "protected");
}

}  // namespace

// One count for all detectors, so the pace of the redraws is set by their evaluations taken
// together. It is atomic because evaluations may come from several threads.
std::atomic<unsigned> QuadrantDetector::evaluations_{0};

QuadrantDetector::QuadrantDetector(const VTree& tree, AnalogInIO& input_1, AnalogInIO& input_2, AnalogInIO& input_3,
                                   AnalogInIO& input_4, AnalogInBaseIO& sum)
    : Component(quadrant_defaults(tree)),
      channel_1(input_1),
      channel_2(input_2),
      channel_3(input_3),
      channel_4(input_4),
      channel_sum(sum),
      position_x(quadrant_result(this, "position_x", "Position X", "The beam position in the X axis centered on zero.",
                                 "cobalt")
                     .set("symbol", "px")),
      position_y(
          quadrant_result(this, "position_y", "Position Y", "The beam position in the Y axis centered on zero.", "gold")
              .set("symbol", "py")),
      distance_from_nominal(quadrant_result(this, "distance_from_nominal", "Distance from Nominal",
                                            "The beam position distance from the nominal position.", "white")),
      beam_sigma(quadrant_setting(this, "beam_sigma", "Beam Sigma",
                                  "Assuming a gaussian beam profile, this is the sigma of the beam in millimeters.",
                                  kQuadrantMillimetres, "1.0")),
      threshold_current(quadrant_setting(this, "threshold_current", "Threshold Current",
                                         "The minimum total current the beam could be, used to filter out background "
                                         "data.",
                                         "nA", "1.0")),
      nominal_position_x(quadrant_setting(this, "nominal_position_x", "Nominal Position X",
                                          "The nominal beam position in the X axis.", kQuadrantMillimetres, "0.0"),
                         &position_x),
      nominal_position_y(quadrant_setting(this, "nominal_position_y", "Nominal Position Y",
                                          "The nominal beam position in the Y axis.", kQuadrantMillimetres, "0.0"),
                         &position_y),
      beam_image(member::tree(this, "beam_image", "Beam Image",
                              "The raw un-averaged image beam position using the beam sigma to determine shape.")
                     .set("width/value", "21")
                     .set("height/value", "21")
                     .set("z_domain_min/value", "0.0")
                     .set("z_domain_max/value", "1.0")
                     .set("readonly", "true")) {
  // Sigma scales the position as well as the image, so the order matters: updateImage reads the
  // positions that computePosition has just stored, and the domain is set before the new image is
  // drawn into it.
  beam_sigma.get(EVENT_VALUE_CHANGED).connect([this] {
    computePosition();
    updateImageDomain();
    updateImage();
  });
  threshold_current.get(EVENT_VALUE_CHANGED).connect([this] { computePosition(); });
  // The nominal position enters the distance alone, so neither the beam position nor the image has
  // to be recomputed.
  nominal_position_x.get(EVENT_VALUE_CHANGED).connect([this] { computeDistance(); });
  nominal_position_y.get(EVENT_VALUE_CHANGED).connect([this] { computeDistance(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  get(EVENT_COMPONENT_EVALUATE).connect([this] { onEvaluated(); });
}

QuadrantDetector::~QuadrantDetector() = default;

void QuadrantDetector::onInitialized() {
  // setGaussian draws over the pixels there are: the fill gives it 21 x 21.
  beam_image.fill(0.0);
  // Gives the result nodes a value before the first evaluation, in the same order as after a
  // change of sigma.
  computePosition();
  updateImageDomain();
  updateImage();
}

void QuadrantDetector::onEvaluated() {
  computePosition();
  // The count reaches ten and goes back to 0 in one step, so exactly one
  // evaluation of every ten redraws, whichever detector and thread it is on.
  unsigned count = evaluations_.load();
  unsigned next = 0;
  do {
    // The step depends on the count it started from. If another thread changed the count
    // meanwhile, the exchange fails, loads the current value into count, and next is worked out
    // again. With a period of ten, 3 becomes 4 and 9 becomes 0.
    next = count + 1 == kImageEvaluations ? 0 : count + 1;
  } while (!evaluations_.compare_exchange_weak(count, next));
  // Only the caller whose own exchange stored the 0 gets here with next at 0, so two threads
  // cannot both redraw for the same wrap.
  if (next == 0) updateImage();
}

void QuadrantDetector::computePosition() {
  const double a = channel_1.value.get();
  const double b = channel_2.value.get();
  const double c = channel_3.value.get();
  const double d = channel_4.value.get();
  const double sigma = beam_sigma.value.get();
  // The sum of magnitudes, not the signed sum, so that a negative reading cannot shrink the
  // divisor. The quotients below therefore stay within plus or minus k, and the position within 3
  // * sigma * k.
  const double s = std::abs(a) + std::abs(b) + std::abs(c) + std::abs(d);
  const double k = kWeight;
  // Evaluated in this order, so that the results are the same to the bit
  // wherever they are computed; no zero guard: with no current s is 0 and
  // the quotient is not a number.
  const double x = (-k * d - k * a + k * (b + c)) / s * (3 * sigma);
  // Channels 2 and 3 pull x up and 1 and 4 pull it down; for y it is 1 and 2 against 3 and 4. With
  // currents 1, 3, 3, 1 and sigma 1, s is 8, x is k * 4 / 8 * 3 = 1.5 * k and y is 0.
  const double y = (-k * d - k * c + k * (a + b)) / s * (3 * sigma);
  position_x.value.set(x);
  position_y.value.set(y);
  // Called after both positions are set, because it reads them back from the nodes.
  computeDistance();
}

// Uses the stored positions, so a new nominal value takes effect without fresh channel readings.
// Offsets of 0.3 and 0.4 mm give 0.5 mm; a position that is not a number makes the distance not a
// number too.
void QuadrantDetector::computeDistance() {
  const double dx = position_x.value.get() - nominal_position_x.value.get();
  const double dy = position_y.value.get() - nominal_position_y.value.get();
  distance_from_nominal.value.set(std::sqrt(dy * dy + dx * dx));
}

void QuadrantDetector::updateImageDomain() {
  // The image reaches six sigma either way from zero, so the default sigma of 1.0 gives -6 to 6
  // mm. The domain is centered on zero, not on the beam, so the spot moves within the image.
  const double w = 6 * beam_sigma.value.get();
  beam_image.x_domain_min.value.set(-w);
  beam_image.x_domain_max.value.set(w);
  beam_image.y_domain_min.value.set(-w);
  beam_image.y_domain_max.value.set(w);
}

void QuadrantDetector::updateImage() {
  const double sigma = beam_sigma.value.get();
  // Sigma is passed for both axes, so the spot is round. The positions come from the nodes and
  // must be up to date before the call.
  beam_image.setGaussian(channel_sum.value.get(), position_x.value.get(), position_y.value.get(), sigma, sigma);
}

// ------------------------------------------------------------- rendering

HTML& QuadrantDetector::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  summary.addFormGroups(HTML::NodeLabels{{&position_x, "X"}, {&position_y, "Y"}}, kQuadrantInline);
  return summary;
}

// Forwards to the overload with a label, so both forms add the X and Y fields.
HTML& QuadrantDetector::renderSummaryHTML(HTML& element) const { return renderSummaryHTML(element, getLabel()); }

HTML& QuadrantDetector::renderValueHTML(HTML& element) const {
  return element.addPreviews(HTML::NodeClasses{{&channel_1, "bp5-inline bp5-large"},
                                               {&channel_2, "bp5-inline bp5-large"},
                                               {&channel_3, "bp5-inline bp5-large"},
                                               {&channel_4, "bp5-inline bp5-large"},
                                               {&channel_sum, "bp5-inline bp5-large"}});
}

HTML& QuadrantDetector::renderContentHTML(HTML& element) const {
  return element.addFormGroups(HTML::NodeLabels{{&beam_sigma, std::nullopt},
                                                {&nominal_position_x, std::nullopt},
                                                {&nominal_position_y, std::nullopt},
                                                {&distance_from_nominal, std::nullopt}},
                               kQuadrantInline);
}

HTML& QuadrantDetector::renderLinksHTML(HTML& element) const {
  HTML& link = element.addDiv("");
  // The path is derived from the node's own path, which keeps the links of several detectors
  // apart.
  link.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "grid-view")
      .setAttribute("label", "Quadrant Plots");
  // The whole plot page is rendered inside the link element, and the base class then adds its own
  // links after it.
  renderLayoutHTML(link);
  return Component::renderLinksHTML(element);
}

HTML& QuadrantDetector::renderFirstChartHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1").setAttribute("style", "width: inherit; height: 100%;");
  // Fields not named in the initializer keep the defaults of FigureSettings.
  FigureSettings{.bottom_max = 1, .right_label = "Input Current"}.apply(figure);
  for (const AnalogInIO* input : {&channel_1, &channel_2, &channel_3, &channel_4})
    input->renderDataSourceHTML(figure, true);
  return figure;
}

HTML& QuadrantDetector::renderSecondChartHTML(HTML& element) const {
  // Three sigma is the factor computePosition scales by, so sigma 1.0 gives an axis from -3 to 3.
  // It is read when the page is rendered; a later change of sigma shows in the limits after the
  // next rendering.
  const double range = 3 * beam_sigma.value.get();
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "grow-1").setAttribute("style", "width: inherit; height: 100%;");
  FigureSettings{.bottom_mode = "fixed_soft",
                 .right_label = "Beam Position",
                 .right_padding = 60,
                 .right_min = -range,
                 .right_max = range}
      .apply(figure);
  position_x.renderDataSourceHTML(figure, true);
  position_y.renderDataSourceHTML(figure, true);
  return figure;
}

HTML& QuadrantDetector::renderQuadrantHTML(HTML& element) const {
  HTML& row = element.addRow("gaps grow-1 align-stretch justify-center");
  beam_image.renderPlotHTML(row).addClass("aspect-1");
  renderSecondChartHTML(row);
  return row;
}

HTML& QuadrantDetector::renderLayoutHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  // The input currents fill the upper row; renderQuadrantHTML adds the second row with the image
  // beside the position chart.
  renderFirstChartHTML(column.addRow("gaps grow-1 align-stretch justify-center"));
  renderQuadrantHTML(column);
  return column;
}
