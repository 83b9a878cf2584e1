#pragma once
// The expression language of the device, compiled into a small tree of
// nodes that is evaluated many times.
//
// Language: decimal numbers with an optional exponent; parentheses; unary
// + and -; + - * / % (remainder) ^ (power, right-associative); the
// comparisons < <= > >= == = != <> giving 1 or 0; and (&), or (|) and
// not(); the conditionals if(c, a, b) and c ? a : b; the functions abs, min,
// max, sqrt, exp, log (natural), log10, pow, sin, cos, tan, asin, acos, atan,
// atan2, sinh, cosh, tanh, floor, ceil, round, clamp(lower, value, upper) and
// hypot. A number directly followed by a name or "(" multiplies it ("0.833x"
// is 0.833 times x). Names and words compare without regard to case.
// Binding from loosest: ?:, or, and, comparisons, + -, * / %, unary -, ^.
// There is no assignment: ":=" is an error and "=" compares.
//
// These texts were written for the instruments over years, so every
// operator and function keeps the meaning those texts were written with
// (round halves away from zero, hypot as the plain root of the squares, any
// non-zero value, NaN included, counts as true).
//
// Diagnostics read "ERR" and three digits, " - " and a text; two are fixed
// because users know them: "ERR001 - Empty expression!" and
// "ERR189 - Undefined symbol: '<name>'".
//
// Threads: a parser holds no state, so any number of threads compile at
// once, each collecting its own errors. A compiled expression never changes;
// it reads its variables atomically (core/SymbolTable.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "std/StringView.h"

class ExpressionVariable;
class SymbolTable;

class CompiledExpression {
 public:
  enum class Op : std::uint8_t {
    Constant, Variable, Negate, Add, Subtract, Multiply, Divide, Modulo, Power,
    Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, And, Or, Not, Conditional,
    Abs, Min, Max, Sqrt, Exp, Log, Log10, Pow, Sin, Cos, Tan, Asin, Acos, Atan, Atan2,
    Sinh, Cosh, Tanh, Floor, Ceil, Round, Clamp, Hypot,
  };
  struct Node {
    Op op = Op::Constant;
    std::uint32_t a = 0, b = 0, c = 0;
    double value = 0.0;
    const ExpressionVariable* variable = nullptr;
  };

  CompiledExpression(std::vector<Node> nodes, std::vector<std::shared_ptr<ExpressionVariable>> variables,
                     std::uint32_t root);
  ~CompiledExpression();

  // Reads the variables as they are now; allocates nothing.
  double evaluate() const { return evaluateNode(root_); }
  std::size_t size() const { return nodes_.size(); }

 private:
  double evaluateNode(std::uint32_t index) const;

  std::vector<Node> nodes_;
  // Keeps the records alive that the nodes point to.
  std::vector<std::shared_ptr<ExpressionVariable>> variables_;
  std::uint32_t root_;
};

class ExpressionParser {
 public:
  // Deeper texts are refused, so neither compiling nor evaluating can run
  // out of stack whatever a client sends.
  static constexpr int kMaxDepth = 400;

  // Compiles the text, looking names up in the global table first, then in
  // the local one (so a global name hides a local one). On failure returns
  // null and appends the diagnostics to `errors`.
  std::shared_ptr<const CompiledExpression> compile(StringView text, const SymbolTable& global,
                                                    const SymbolTable& local, std::vector<std::string>& errors) const;
};
