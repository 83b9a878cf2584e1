#include "core/SimpleExpressionIO.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<SimpleExpressionIO> simple_expression_io_registration("simple_expression_io");

}  // namespace

SimpleExpressionIO::SimpleExpressionIO(const VTree& tree) : ExpressionIO(tree) { addVariable("x", x_); }

SimpleExpressionIO::~SimpleExpressionIO() = default;

double SimpleExpressionIO::evaluate(double argument) {
  ExpressionVariable::store(x_, argument);
  return ExpressionIO::evaluate();
}
