/*
 * Turns a raw voltage into user units through one expression and back through its inverse. setRaw
 * is the way in: it stores the raw value, evaluates `exp` and passes the result on if it lies
 * within the limits. A changed expression sends the last raw value through the same path.
 */
#include "core/AnalogExpressionIO.h"

#include <cmath>

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<AnalogExpressionIO> analog_expression_io_registration("analog_expression_io");

bool analog_expression_set(const IOBase& io) { return !io.isUnset(); }

}  // namespace

AnalogExpressionIO::AnalogExpressionIO(const VTree& tree)
    : AnalogIO(tree),
      raw(member::tree(this, "raw", "Raw", "The raw analog voltage value.")
              .set("units", "V")
              .set("readonly", "true")
              .set("hidden", "true")),
      exp(member::tree(this, "exp", "Expression",
                       "The expresion that controls converting raw voltage to user units.")),
      inv(member::tree(this, "inv", "Inverse", "The expresion that controls converting user units to raw voltage.")),
      min_acceptable(member::tree(this, "min_acceptable", "Min Acceptable",
                                  "The minimum acceptable value for this analog. Values below this threshold will "
                                  "be ignored.")),
      max_acceptable(member::tree(this, "max_acceptable", "Max Acceptable",
                                  "The maximum acceptable value for this analog. Values above this threshold will "
                                  "be ignored.")) {
  // Each expression has its own x, so converting back never disturbs the input of `exp`.
  exp.addVariable("x", x_exp_);
  inv.addVariable("x", x_inv_);
}

AnalogExpressionIO::~AnalogExpressionIO() = default;

void AnalogExpressionIO::started() {
  AnalogIO::started();
  // The children started first, so their own compile runs before these: a
  // new text is compiled, then the raw value goes through it.
  exp.get(EVENT_VALUE_CHANGED).connect([this] { reapplyRaw(); });
  inv.get(EVENT_VALUE_CHANGED).connect([this] { reapplyRaw(); });
}

void AnalogExpressionIO::reapplyRaw() {
  // Before a first reading there is nothing to convert.
  if (analog_expression_set(raw)) setRaw(raw.value.get());
}

void AnalogExpressionIO::setRaw(double raw_value) {
  ExpressionVariable::store(x_exp_, raw_value);
  const double result = analog_expression_set(exp) ? exp.evaluate() : raw_value;
  // Stored before the limits are tested, so `raw` shows rejected readings too: with a maximum of
  // 10, a result of 12 updates `raw` and leaves `value` alone.
  raw.value.set(raw_value);
  // Written as a negated comparison so that NaN, which fails every comparison, is dropped whenever
  // a limit is set.
  if (analog_expression_set(min_acceptable) && !(result >= min_acceptable.value.get())) return;
  if (analog_expression_set(max_acceptable) && !(result <= max_acceptable.value.get())) return;
  value.setAlways(result);
}

double AnalogExpressionIO::toRaw(double user_value) {
  if (!analog_expression_set(inv)) return user_value;
  ExpressionVariable::store(x_inv_, user_value);
  return inv.evaluate();
}

double AnalogExpressionIO::currentRaw() { return toRaw(value.get()); }

void AnalogExpressionIO::randomize(const double& nominal, const double& fraction) {
  const double b = std::fabs(nominal) * fraction;
  // Nominal 10 and fraction 0.1 give 9 for draw 0, 10 for 16384 and just under 11 at most. The
  // result goes through both expressions, so `raw` matches it.
  const double d = (nominal - b) + 2.0 * b * static_cast<double>(randomDraw()) / 32768.0;
  setRaw(toRaw(d));
}
