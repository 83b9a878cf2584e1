/*
 * Compares a readback with its command and yields a code: 0 within tolerance, 1 beyond the limit,
 * 2 beyond the warning only. The thresholds are read once, when makeCondition() builds the
 * condition, whereas command and readback are read at each evaluation. A change of a parameter's
 * value or of the command's units therefore has to go through setCondition(). The second class
 * wraps the same check so that it counts only while a digital has the chosen state.
 */
#include "core/ToleranceInterlockIO.h"

#include <cmath>
#include <limits>

#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/fmx.h"
#include "std/unit_table.h"

namespace {

// A parameter of the tolerance check: stored, under the selected policy, and
// rebuilding the condition on every change.
VTree tolerance_parameter(ToleranceInterlockIO* owner, const char* name, const char* label, const char* detail) {
  VTree tree = member::tree(owner, name, label, detail).set("store", "interlocks").set("permissions", "protected");
  tree.events().get(EVENT_VALUE_CHANGED).connect([owner] { owner->setCondition(); });
  return tree;
}

// An unset parameter becomes NaN, which no comparison of the condition meets.
double tolerance_or_nan(const AnalogIO& io, double scale) {
  return io.value.isUnset() ? std::numeric_limits<double>::quiet_NaN() : io.value.get() * scale;
}

}  // namespace

// The base starts with a condition that returns 0, because the parameters a real one reads are not
// constructed yet; started() replaces it. Command and readback are kept as plain pointers, so both
// must outlive this node.
ToleranceInterlockIO::ToleranceInterlockIO(const VTree& tree, AnalogIO& command, AnalogIO& readback, Observed list)
    : InterlockIO(tree, Condition([] { return 0; }), std::move(list)),
      command_(&command),
      readback_(&readback),
      minimum(tolerance_parameter(this, "minimum", "Minimum",
                                  "The minimum absolute value that must be set for this interlock to check.")),
      tolerance_warning(tolerance_parameter(this, "tolerance_warning", nullptr,
                                            "The out of tolerance limit when a warning is issued.")
                            .set("units", "%")),
      tolerance_limit(tolerance_parameter(this, "tolerance_limit", nullptr,
                                          "The out of tolerance limit when a error is issued.")
                          .set("units", "%")) {
  // The factor between the minimum's units and the command's is fixed inside the built condition,
  // so new command units need a new condition.
  keepSubscription(command.units.get(EVENT_VALUE_CHANGED).connect([this] { setCondition(); }));
}

ToleranceInterlockIO::ToleranceInterlockIO(const VTree& tree, AnalogIO& command, AnalogIO& readback)
    : ToleranceInterlockIO(tree, command, readback, {std::ref<Vertex>(command), std::ref<Vertex>(readback)}) {}

ToleranceInterlockIO::~ToleranceInterlockIO() = default;

void ToleranceInterlockIO::started() {
  // Built from the parameters of the moment before the first evaluation.
  setCondition();
  InterlockIO::started();
}

InterlockIO::Condition ToleranceInterlockIO::makeCondition() {
  // Factor that brings the minimum into the command's units: a minimum in mA against a command in
  // A is scaled by 0.001.
  const double minimum_scale =
      minimum.value.isUnset()
          ? 1.0
          : unit_table::convert_between_units(minimum.units.get(), command_->units.get(), 1.0);
  const double floor = tolerance_or_nan(minimum, minimum_scale);
  // The scale turns percent into a fraction: a setting of 5 becomes 0.05 of the command.
  const double warning = tolerance_or_nan(tolerance_warning, 0.01);
  const double limit = tolerance_or_nan(tolerance_limit, 0.01);
  return [this, floor, warning, limit] {
    const double c = command_->value.get();
    const double d = std::fabs(readback_->value.get() - c);
    // At or below the minimum nothing is checked. Without a minimum this comparison with NaN is
    // false and the check goes on, so a command of 0 then accepts no deviation once a limit is
    // set.
    if (std::fabs(c) <= floor) return 0;
    // The limit is tested first, since a deviation beyond it usually exceeds the warning too. With
    // a command of 100, a limit of 10 % and a warning of 5 %, a readback of 107 returns 2 and one
    // of 111 returns 1. The outer fabs keeps the threshold positive for negative commands.
    if (d > std::fabs(c * limit)) return 1;
    if (d > std::fabs(c * warning)) return 2;
    return 0;
  };
}

// The parameters follow the interlock's policy, which replaces the "protected" they were created
// with.
void ToleranceInterlockIO::setPermissions(const std::string& policy) {
  InterlockIO::setPermissions(policy);
  minimum.permissions.set(policy);
  tolerance_warning.permissions.set(policy);
  tolerance_limit.permissions.set(policy);
}

// Only parameters that are set appear in the text, and the base class's text closes it.
std::string ToleranceInterlockIO::conditionText() const {
  std::string text;
  std::string part;
  if (!minimum.value.isUnset()) {
    fmx::format(part, "|command| > {0}{1} and ", fmx::Arguments().add(minimum.value.get()).add(minimum.units.get()));
    text += part;
  }
  if (!tolerance_limit.value.isUnset()) {
    fmx::format(part, "|readback - command| > |command * {0}{1}|",
                fmx::Arguments().add(tolerance_limit.value.get()).add(tolerance_limit.units.get()));
    text += part;
  }
  return text + InterlockIO::conditionText();
}

HTML& ToleranceInterlockIO::renderObservedIO(HTML& element) const {
  command_->renderPreviewHTML(element).addClass("bp5-inline compact");
  readback_->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

markdown::Document& ToleranceInterlockIO::describeClass(markdown::Document& doc) const {
  InterlockIO::describeClass(doc);
  return doc.append(
      "This interlock checks that a given value is within an acceptable tolerance of it's corresponding command "
      "value. ");
}

markdown::Document& ToleranceInterlockIO::describeType(markdown::Document& doc) const {
  InterlockIO::describeType(doc);
  return doc.append(
      "This interlock condition will be true if the readback value is outside of the tolerance limits of the "
      "command value. ");
}

// --- enabled by a digital ----------------------------------------------------------

ToleranceEnableInterlockIO::ToleranceEnableInterlockIO(const VTree& tree, DigitalIO& enable, AnalogIO& command,
                                                       AnalogIO& readback)
    : ToleranceInterlockIO(tree, command, readback,
                           {std::ref<Vertex>(enable), std::ref<Vertex>(command), std::ref<Vertex>(readback)}),
      enable_(&enable),
      enable_polarity(enablePolarityTree()) {}

ToleranceEnableInterlockIO::~ToleranceEnableInterlockIO() = default;

// The returned lambda reaches the tolerance check through inner_, so inner_ has to be rebuilt here
// before the lambda is used. With a polarity of false the check runs while the digital is false;
// in the other state the result is 0, whatever the readback.
InterlockIO::Condition ToleranceEnableInterlockIO::makeCondition() {
  inner_ = ToleranceInterlockIO::makeCondition();
  const bool polarity = enable_polarity.value.get();
  return [this, polarity] { return enable_->value.get() == polarity ? inner_() : 0; };
}

void ToleranceEnableInterlockIO::setPermissions(const std::string& policy) {
  ToleranceInterlockIO::setPermissions(policy);
  enable_polarity.permissions.set(policy);
}

std::string ToleranceEnableInterlockIO::conditionText() const {
  return enableText(*enable_, enable_polarity) + ToleranceInterlockIO::conditionText();
}
