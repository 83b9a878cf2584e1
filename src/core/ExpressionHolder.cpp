#include "core/ExpressionHolder.h"

#include <limits>

#include "core/Expression.h"

// Both tables are process-wide and made before main; the symbol table's map
// and lock need no other static object, so their order does not matter.
SymbolTable Expression::global_symbols;
const ExpressionParser Expression::global_parser;

ExpressionHolder::ExpressionHolder() = default;

ExpressionHolder::~ExpressionHolder() = default;

bool ExpressionHolder::compile(StringView text) {
  std::vector<std::string> errors;
  std::shared_ptr<const CompiledExpression> compiled =
      Expression::global_parser.compile(text, Expression::global_symbols, symbols, errors);
  std::lock_guard<std::mutex> lock(mutex_);
  errors_ = std::move(errors);
  if (!compiled) return false;
  expression_ = std::move(compiled);
  return true;
}

std::string ExpressionHolder::errorText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const std::string& error : errors_) {
    text += error;
    text += '\n';
  }
  return text;
}

double ExpressionHolder::evaluate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!expression_) return std::numeric_limits<double>::quiet_NaN();
  return expression_->evaluate();
}

bool ExpressionHolder::isCompiled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expression_ != nullptr;
}
