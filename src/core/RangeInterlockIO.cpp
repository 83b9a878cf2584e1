#include "core/RangeInterlockIO.h"

#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/fmx.h"
#include "std/unit_table.h"

namespace {

// A limit of the range: stored, under the selected policy, and rebuilding the
// condition on every change (carried by the child's tree, so configured
// values build it once the children are attached).
VTree range_parameter(RangeInterlockIO* owner, const char* name, const char* label, const char* detail) {
  VTree tree = member::tree(owner, name, label, detail).set("store", "interlocks").set("permissions", "protected");
  tree.events().get(EVENT_VALUE_CHANGED).connect([owner] { owner->setCondition(); });
  return tree;
}

// x outside [lower, upper], each side only when its limit is set.
RangeInterlockIO::Predicate range_band(const AnalogIO& lower, double lower_factor, const AnalogIO& upper,
                                       double upper_factor) {
  const bool has_lower = !lower.value.isUnset();
  const bool has_upper = !upper.value.isUnset();
  const double low = lower.value.get() * lower_factor;
  const double high = upper.value.get() * upper_factor;
  if (has_lower && has_upper) return [low, high](double x) { return x < low || x > high; };
  if (has_lower) return [low](double x) { return x < low; };
  if (has_upper) return [high](double x) { return x > high; };
  return [](double) { return false; };
}

// How many units of the observed IO make one unit of the limit.
double range_factor(const AnalogIO& limit, const IOBase& observed) {
  return unit_table::convert_between_units(limit.units.get(), observed.units.get(), 1.0);
}

}  // namespace

RangeInterlockIO::RangeInterlockIO(const VTree& tree, Getter getter, IOBase& observed, Observed list)
    : InterlockIO(tree, Condition([] { return 0; }), std::move(list)),
      getter_(std::move(getter)),
      value_source_([] { return 0.0; }),
      observed_(&observed),
      absolute(range_parameter(this, "absolute", "Absolute",
                               "If true, the limits are absolute values. If false, the limits are relative to the "
                               "nominal value.")),
      lower_limit(range_parameter(this, "lower_limit", "Lower Limit", "The lower limit when an error is issued.")
                      .set("icon", "greater-than")),
      upper_limit(range_parameter(this, "upper_limit", "Upper Limit", "The upper limit when an error is issued.")
                      .set("icon", "less-than")),
      lower_warning(range_parameter(this, "lower_warning", "Lower Warning", "The lower limit when a warning is issued.")
                        .set("icon", "greater-than")),
      upper_warning(range_parameter(this, "upper_warning", "Upper Warning", "The upper limit when a warning is issued.")
                        .set("icon", "less-than")) {
  keepSubscription(observed.units.get(EVENT_VALUE_CHANGED).connect([this] { unitsChanged(); }));
}

RangeInterlockIO::~RangeInterlockIO() = default;

void RangeInterlockIO::started() {
  // The condition is built from the limits of the moment before the base's
  // first evaluation, also when the owner set them before the start.
  updateUnitScales();
  setCondition();
  InterlockIO::started();
  for (AnalogIO* limit : {&upper_limit, &lower_limit, &upper_warning, &lower_warning})
    limit->units.get(EVENT_VALUE_CHANGED).connect([this] { unitsChanged(); });
}

void RangeInterlockIO::unitsChanged() {
  updateUnitScales();
  setCondition();
}

void RangeInterlockIO::updateUnitScales() {
  upper_factor_ = range_factor(upper_limit, *observed_);
  lower_factor_ = range_factor(lower_limit, *observed_);
  upper_warning_factor_ = range_factor(upper_warning, *observed_);
  lower_warning_factor_ = range_factor(lower_warning, *observed_);
}

InterlockIO::Condition RangeInterlockIO::makeCondition() {
  if (absolute.isTrue())
    value_source_ = [this] { return std::fabs(getter_()); };
  else
    value_source_ = getter_;
  fault_ = range_band(lower_limit, lower_factor_.load(), upper_limit, upper_factor_.load());
  warning_ = range_band(lower_warning, lower_warning_factor_.load(), upper_warning, upper_warning_factor_.load());
  return [this] {
    if (observed_->isUnset()) return 0;
    const double x = value_source_();
    if (fault_(x)) return 1;
    if (warning_(x)) return 2;
    return 0;
  };
}

void RangeInterlockIO::setPermissions(const std::string& policy) {
  InterlockIO::setPermissions(policy);
  for (IOBase* parameter : std::initializer_list<IOBase*>{&lower_limit, &upper_limit, &lower_warning, &upper_warning,
                                                          &absolute})
    parameter->permissions.set(policy);
}

std::string RangeInterlockIO::stateText() const {
  std::string number;
  fmx::format(number, "{0:.3f}", getter_());
  return InterlockIO::stateText() + " (" + number + " " + observed_->units.get() + ")";
}

std::string RangeInterlockIO::conditionText() const {
  std::string text = observed_->getLabel();
  const bool has_lower = !lower_limit.value.isUnset();
  const bool has_upper = !upper_limit.value.isUnset();
  fmx::Arguments arguments;
  if (has_lower) arguments.add(lower_limit.value.get()).add(lower_limit.units.get());
  if (has_upper) arguments.add(upper_limit.value.get()).add(upper_limit.units.get());
  std::string limits;
  if (has_lower && has_upper)
    fmx::format(limits, " < {0}{1} or > {2}{3}", arguments);
  else if (has_lower)
    fmx::format(limits, " < {0}{1}", arguments);
  else if (has_upper)
    fmx::format(limits, " > {0}{1}", arguments);
  return text + limits + InterlockIO::conditionText();
}

HTML& RangeInterlockIO::renderObservedIO(HTML& element) const {
  observed_->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

markdown::Document& RangeInterlockIO::describeClass(markdown::Document& doc) const {
  InterlockIO::describeClass(doc);
  return doc.append("This interlock checks that a given value is within an acceptable range of values. ");
}

markdown::Document& RangeInterlockIO::describeType(markdown::Document& doc) const {
  InterlockIO::describeType(doc);
  return doc.append("This interlock condition will be true if the observed value exceeds the configured limits. ");
}

// --- enabled by a digital ----------------------------------------------------------

RangeEnableInterlockIO::~RangeEnableInterlockIO() = default;

InterlockIO::Condition RangeEnableInterlockIO::makeCondition() {
  inner_ = RangeInterlockIO::makeCondition();
  const bool polarity = enable_polarity.value.get();
  return [this, polarity] { return enable_->value.get() == polarity ? inner_() : 0; };
}

void RangeEnableInterlockIO::setPermissions(const std::string& policy) {
  RangeInterlockIO::setPermissions(policy);
  enable_polarity.permissions.set(policy);
}

std::string RangeEnableInterlockIO::conditionText() const {
  return enableText(*enable_, enable_polarity) + RangeInterlockIO::conditionText();
}
