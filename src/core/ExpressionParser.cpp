/*
 * Turns an expression text into a tree of nodes and evaluates it. lex() first splits the whole
 * text into tokens, then parseExpression() and its helpers climb by operator precedence, appending
 * nodes to one flat array in which operands are indexes. Names are bound to variables and
 * operations on constants are folded during parsing, and finish() copies the reachable nodes into
 * a CompiledExpression. The first error is recorded as a single diagnostic and thrown as
 * ExpressionFailure, which run() turns into a null result. Evaluation is recursive, so depth is
 * limited both for the parser's calls and for the finished tree.
 */
#include "core/ExpressionParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "core/SymbolTable.h"

using Op = CompiledExpression::Op;

namespace {

// --- operations ---------------------------------------------------------------------

inline double expression_truth(double v) { return v != 0.0 ? 1.0 : 0.0; }

// Serves constant folding as well as evaluation, so a folded operation gives what it would give at
// run time. Operands an operation lacks arrive as 0.0 and are not read. Truth is 1.0 or 0.0, and
// NaN counts as true because NaN != 0.0 holds.
inline double expression_op(Op op, double a, double b, double c) {
  switch (op) {
    case Op::Negate: return -a;
    case Op::Add: return a + b;
    case Op::Subtract: return a - b;
    case Op::Multiply: return a * b;
    case Op::Divide: return a / b;
    // The result takes the sign of the dividend: -7 % 3 is -1, not 2.
    case Op::Modulo: return std::fmod(a, b);
    case Op::Power:
    case Op::Pow: return std::pow(a, b);
    case Op::Less: return a < b ? 1.0 : 0.0;
    case Op::LessEqual: return a <= b ? 1.0 : 0.0;
    case Op::Greater: return a > b ? 1.0 : 0.0;
    case Op::GreaterEqual: return a >= b ? 1.0 : 0.0;
    // Exact comparison without tolerance: 0.1 + 0.2 = 0.3 yields 0.
    case Op::Equal: return a == b ? 1.0 : 0.0;
    case Op::NotEqual: return a != b ? 1.0 : 0.0;
    case Op::And: return (a != 0.0 && b != 0.0) ? 1.0 : 0.0;
    case Op::Or: return (a != 0.0 || b != 0.0) ? 1.0 : 0.0;
    case Op::Not: return a != 0.0 ? 0.0 : 1.0;
    case Op::Conditional: return a != 0.0 ? b : c;
    case Op::Abs: return std::fabs(a);
    case Op::Min: return std::min(a, b);
    case Op::Max: return std::max(a, b);
    case Op::Sqrt: return std::sqrt(a);
    case Op::Exp: return std::exp(a);
    case Op::Log: return std::log(a);
    case Op::Log10: return std::log10(a);
    case Op::Sin: return std::sin(a);
    case Op::Cos: return std::cos(a);
    case Op::Tan: return std::tan(a);
    case Op::Asin: return std::asin(a);
    case Op::Acos: return std::acos(a);
    case Op::Atan: return std::atan(a);
    case Op::Atan2: return std::atan2(a, b);
    case Op::Sinh: return std::sinh(a);
    case Op::Cosh: return std::cosh(a);
    case Op::Tanh: return std::tanh(a);
    case Op::Floor: return std::floor(a);
    case Op::Ceil: return std::ceil(a);
    // Halves away from zero, the way the device's texts have always rounded.
    case Op::Round: return a < 0.0 ? std::ceil(a - 0.5) : std::floor(a + 0.5);
    // clamp(lower, value, upper)
    case Op::Clamp: return b < a ? a : (b > c ? c : b);
    case Op::Hypot: return std::sqrt(a * a + b * b);
    case Op::Constant:
    case Op::Variable: break;
  }
  // Constant and Variable compute nothing from operands; evaluateNode() answers them before it
  // would come here.
  return std::numeric_limits<double>::quiet_NaN();
}

// --- tokens -------------------------------------------------------------------------

enum class ExprTok {
  End, Number, Name, Plus, Minus, Star, Slash, Percent, Caret, LParen, RParen, Comma, Question, Colon,
  Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, Assign, Amp, Pipe, Semicolon,
};

struct ExprToken {
  ExprTok type = ExprTok::End;
  // Byte offset into the text, counted from 0; diagnostics print it unchanged.
  std::size_t position = 0;
  std::string text;  // as written
  std::string key;   // names lower-cased
  double number = 0.0;
};

// min_args must be at least 1, because parseCall() reads the first argument without testing for an
// empty list.
struct ExprFunction {
  std::string_view name;
  Op op;
  int min_args;
  int max_args;  // -1: any number from min_args
};

// "if" and "not" exist only as calls: not(x) compiles, while "not x" stops with ERR008 for the
// missing parenthesis.
constexpr ExprFunction expression_functions[] = {
    {"abs", Op::Abs, 1, 1},     {"min", Op::Min, 1, -1},     {"max", Op::Max, 1, -1},
    {"sqrt", Op::Sqrt, 1, 1},   {"exp", Op::Exp, 1, 1},      {"log", Op::Log, 1, 1},
    {"log10", Op::Log10, 1, 1}, {"pow", Op::Pow, 2, 2},      {"sin", Op::Sin, 1, 1},
    {"cos", Op::Cos, 1, 1},     {"tan", Op::Tan, 1, 1},      {"asin", Op::Asin, 1, 1},
    {"acos", Op::Acos, 1, 1},   {"atan", Op::Atan, 1, 1},    {"atan2", Op::Atan2, 2, 2},
    {"sinh", Op::Sinh, 1, 1},   {"cosh", Op::Cosh, 1, 1},    {"tanh", Op::Tanh, 1, 1},
    {"floor", Op::Floor, 1, 1}, {"ceil", Op::Ceil, 1, 1},    {"round", Op::Round, 1, 1},
    {"clamp", Op::Clamp, 3, 3}, {"hypot", Op::Hypot, 2, 2},  {"if", Op::Conditional, 3, 3},
    {"not", Op::Not, 1, 1},
};

// Expects a lower-cased key, since the comparison is exact and the table is in lower case.
const ExprFunction* expression_function(const std::string& key) {
  for (const ExprFunction& function : expression_functions)
    if (function.name == key) return &function;
  return nullptr;
}

// Words that are never a factor of an implicit product ("2and 3" is not 2 *
// and).
bool expression_word(const std::string& key) {
  // "if" and "not" are listed although they are functions, so "2if(a, b, c)" is refused while
  // "2sin(x)" is a product.
  static constexpr std::string_view words[] = {
      "and", "or", "not", "if", "else", "nand", "nor", "xor", "xnor", "true", "false", "in", "like", "ilike",
      "null", "var", "for", "while", "repeat", "until", "switch", "case", "default", "break", "continue",
      "return", "swap", "shl", "shr"};
  return std::find(std::begin(words), std::end(words), std::string_view(key)) != std::end(words);
}

bool expression_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool expression_digit(char c) { return c >= '0' && c <= '9'; }

// Carries nothing, because fail() has stored the diagnostic before it throws.
struct ExpressionFailure {};

// Good for a single run(): it keeps references to the caller's tables and error list, and the
// tokens, nodes and variables it gathers are not reset afterwards.
class ExpressionCompiler {
 public:
  ExpressionCompiler(StringView text, const SymbolTable& global, const SymbolTable& local,
                     std::vector<std::string>& errors)
      : text_(text), global_(global), local_(local), errors_(errors) {}

  std::shared_ptr<const CompiledExpression> run() {
    try {
      bool blank = true;
      for (char c : text_)
        if (!is_space(c)) blank = false;
      // Without this test a blank text would reach parseBranch() as a lone End token and be
      // reported as ERR004.
      if (blank) fail("ERR001 - Empty expression!");
      lex();
      std::uint32_t root = parseExpression(0);
      while (current().type == ExprTok::Semicolon) advance();
      // Semicolons may only trail: "x+1;;" compiles, but "x;y" stops here at y.
      if (current().type != ExprTok::End) unexpected();
      return finish(root);
    } catch (const ExpressionFailure&) {
      return nullptr;
    }
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

  // Being noreturn lets callers end a switch or a value-returning method with it; in lex() it is
  // why type is set whenever push() is reached.
  [[noreturn]] void fail(std::string diagnostic) {
    errors_.push_back(std::move(diagnostic));
    throw ExpressionFailure();
  }
  [[noreturn]] void fail(const char* code, const std::string& what, std::size_t position) {
    fail(std::string(code) + " - " + what + " at position " + std::to_string(position));
  }
  [[noreturn]] void unexpected() {
    const ExprToken& token = current();
    // End is tested first because its text is empty and would leave nothing to quote.
    if (token.type == ExprTok::End) fail("ERR004", "Unexpected end of expression", token.position);
    if (token.type == ExprTok::Assign)
      fail("ERR012", "Assignment ':=' is not allowed: variables are read-only", token.position);
    fail("ERR005", "Unexpected token '" + token.text + "'", token.position);
  }

  // --- lexing ---------------------------------------------------------------------------

  void push(ExprTok type, std::size_t position, std::size_t length) {
    ExprToken token;
    token.type = type;
    token.position = position;
    token.text.assign(text_.data() + position, length);
    tokens_.push_back(std::move(token));
  }

  // The whole text is lexed before any parsing, so an invalid character near the end is reported
  // even if a syntax error comes before it.
  void lex() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      const char c = text_[i];
      if (is_space(c)) {
        ++i;
        continue;
      }
      // A null character stands for "nothing follows", so the look-ahead does not read past the
      // end of the text.
      const char next = i + 1 < n ? text_[i + 1] : '\0';
      if (expression_digit(c) || (c == '.' && expression_digit(next))) {
        lexNumber(i);
        continue;
      }
      if (expression_letter(c)) {
        const std::size_t start = i++;
        while (i < n) {
          const char d = text_[i];
          // A dot belongs to a name only if a letter, digit or underscore follows it: "pump.speed"
          // is one name, but in "pump." the name ends at "pump" and the dot is then refused with
          // ERR002.
          const char after = i + 1 < n ? text_[i + 1] : '\0';
          if (expression_letter(d) || expression_digit(d) || d == '_' ||
              (d == '.' && (expression_letter(after) || expression_digit(after) || after == '_')))
            ++i;
          else
            break;
        }
        push(ExprTok::Name, start, i - start);
        tokens_.back().key = SymbolTable::lowerCase(tokens_.back().text);
        continue;
      }
      ExprTok type;
      std::size_t length = 1;
      switch (c) {
        case '+': type = ExprTok::Plus; break;
        case '-': type = ExprTok::Minus; break;
        case '*': type = ExprTok::Star; break;
        case '/': type = ExprTok::Slash; break;
        case '%': type = ExprTok::Percent; break;
        case '^': type = ExprTok::Caret; break;
        case '(': type = ExprTok::LParen; break;
        case ')': type = ExprTok::RParen; break;
        case ',': type = ExprTok::Comma; break;
        case '?': type = ExprTok::Question; break;
        case ';': type = ExprTok::Semicolon; break;
        case '&': type = ExprTok::Amp; break;
        case '|': type = ExprTok::Pipe; break;
        case ':':
          // ":=" is recognised only so that unexpected() can give it a message of its own; a plain
          // ":" belongs to the conditional.
          type = next == '=' ? ExprTok::Assign : ExprTok::Colon;
          length = next == '=' ? 2 : 1;
          break;
        case '=':
          // "=" and "==" are the same comparison.
          type = ExprTok::Equal;
          length = next == '=' ? 2 : 1;
          break;
        case '!':
          // "!" has no meaning by itself; negation is written not(x).
          if (next != '=') fail("ERR002", std::string("Invalid character '") + c + "'", i);
          type = ExprTok::NotEqual;
          length = 2;
          break;
        case '<':
          if (next == '=') {
            type = ExprTok::LessEqual;
            length = 2;
          } else if (next == '>') {
            type = ExprTok::NotEqual;
            length = 2;
          } else {
            type = ExprTok::Less;
          }
          break;
        case '>':
          type = next == '=' ? ExprTok::GreaterEqual : ExprTok::Greater;
          length = next == '=' ? 2 : 1;
          break;
        default:
          fail("ERR002", std::string("Invalid character '") + c + "'", i);
      }
      push(type, i, length);
      i += length;
    }
    // The closing End token is what lets the parser look at current() without a bounds check,
    // since advance() does not step beyond it.
    ExprToken end;
    end.type = ExprTok::End;
    end.position = n;
    tokens_.push_back(std::move(end));
  }

  // Leaves i on the first character after the number. ".5", "5" and "1.5e-3" are each read as one
  // token.
  void lexNumber(std::size_t& i) {
    const std::size_t n = text_.size();
    const std::size_t start = i;
    while (i < n && expression_digit(text_[i])) ++i;
    if (i < n && text_[i] == '.') {
      ++i;
      while (i < n && expression_digit(text_[i])) ++i;
    }
    // An exponent only when digits follow: "2exp(1)" is 2 times exp(1).
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
      // j tries the exponent ahead of i, and i follows only once a digit is found. In "2e+x" no
      // digit comes after the sign, so i stays before the e and the text reads as 2 * e + x.
      std::size_t j = i + 1;
      if (j < n && (text_[j] == '+' || text_[j] == '-')) ++j;
      if (j < n && expression_digit(text_[j])) {
        i = j;
        while (i < n && expression_digit(text_[i])) ++i;
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + i;
    double value = 0.0;
    // from_chars leaves value untouched when the number is out of range, hence the second reading
    // with strtod.
    auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Too large gives infinity, too small zero, as decimal reading always has.
      value = std::strtod(std::string(first, last).c_str(), nullptr);
    } else if (result.ec != std::errc() || result.ptr != last) {
      fail("ERR003", "Invalid number '" + std::string(first, last) + "'", start);
    }
    push(ExprTok::Number, start, i - start);
    tokens_.back().number = value;
  }

  // --- parsing --------------------------------------------------------------------------

  const ExprToken& current() const { return tokens_[index_]; }
  void advance() {
    if (tokens_[index_].type != ExprTok::End) ++index_;
  }
  // The token after a number may begin an implicit product.
  bool implicitProduct() const {
    // Only a number token directly before counts: "2(3)" is 6, whereas "(2)(3)" and "x(3)" end as
    // an unexpected "(".
    if (index_ == 0 || tokens_[index_ - 1].type != ExprTok::Number) return false;
    const ExprToken& token = current();
    if (token.type == ExprTok::LParen) return true;
    return token.type == ExprTok::Name && !expression_word(token.key);
  }

  // Binding strengths of an operator. left must reach the caller's precedence for the operator to
  // be taken, and right is the precedence its right operand is parsed with. right = left + 1
  // groups to the left, so 8-3-2 is 3; equal values group to the right, so 2^3^2 is 2^9 = 512.
  struct Binary {
    Op op;
    int left;
    int right;
  };

  // Looks at the current token without consuming it. False means that no operator continues the
  // operand here, and the caller decides whether that token is acceptable.
  bool binary(Binary& out) {
    const ExprToken& token = current();
    switch (token.type) {
      case ExprTok::Pipe: out = {Op::Or, 1, 2}; return true;
      case ExprTok::Amp: out = {Op::And, 3, 4}; return true;
      case ExprTok::Less: out = {Op::Less, 5, 6}; return true;
      case ExprTok::LessEqual: out = {Op::LessEqual, 5, 6}; return true;
      case ExprTok::Greater: out = {Op::Greater, 5, 6}; return true;
      case ExprTok::GreaterEqual: out = {Op::GreaterEqual, 5, 6}; return true;
      case ExprTok::Equal: out = {Op::Equal, 5, 6}; return true;
      case ExprTok::NotEqual: out = {Op::NotEqual, 5, 6}; return true;
      case ExprTok::Plus: out = {Op::Add, 7, 8}; return true;
      case ExprTok::Minus: out = {Op::Subtract, 7, 8}; return true;
      case ExprTok::Star: out = {Op::Multiply, 10, 11}; return true;
      case ExprTok::Slash: out = {Op::Divide, 10, 11}; return true;
      case ExprTok::Percent: out = {Op::Modulo, 10, 11}; return true;
      case ExprTok::Caret: out = {Op::Power, 12, 12}; return true;
      // unexpected() throws, so control does not fall into the Name case.
      case ExprTok::Assign: unexpected();
      case ExprTok::Name:
        if (token.key == "or") {
          out = {Op::Or, 1, 2};
          return true;
        }
        if (token.key == "and") {
          out = {Op::And, 3, 4};
          return true;
        }
        if (implicitProduct()) {
          // Binds exactly like "*", so 6/2x is (6/2)*x, while 2x^2 is 2*(x^2).
          out = {Op::Multiply, 10, 11};
          return true;
        }
        return false;
      case ExprTok::LParen:
        if (implicitProduct()) {
          out = {Op::Multiply, 10, 11};
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  // Counts the parseExpression() and parseBranch() calls in progress, so that deeply nested text
  // ends in a diagnostic rather than a stack overflow. One pair of parentheses costs two levels.
  struct DepthGuard {
    explicit DepthGuard(ExpressionCompiler& compiler) : compiler(compiler) {
      // If this throws, the destructor does not run and depth_ stays one too high; that has no
      // effect, as the failure ends the whole run.
      if (++compiler.depth_ > ExpressionParser::kMaxDepth)
        compiler.fail("ERR011", "Expression is nested too deeply", compiler.current().position);
    }
    ~DepthGuard() { --compiler.depth_; }
    ExpressionCompiler& compiler;
  };

  // Parses an operand and then every operator whose left strength is at least precedence. In 1+2*3
  // the "+" parses its right side with 8; "*" has 10, so that call takes 2*3 = 6 and the outer one
  // adds 1 to get 7.
  std::uint32_t parseExpression(int precedence) {
    DepthGuard guard(*this);
    std::uint32_t left = parseBranch();
    for (;;) {
      Binary op{};
      if (!binary(op) || op.left < precedence) break;
      // An implicit product has no token of its own to consume.
      const bool implicit = (current().type == ExprTok::Name && current().key != "or" && current().key != "and") ||
                            (current().type == ExprTok::LParen);
      if (!implicit) advance();
      const std::uint32_t right = parseExpression(op.right);
      left = make(op.op, left, right);
    }
    // Only a call with precedence 0 takes the "?": in a > b ? 1 : 2 the call reading b has
    // precedence 6 and leaves it to the outer one, making the comparison the condition. Both
    // branches parse with 0, so a ? 1 : b ? 2 : 3 nests to the right.
    if (precedence == 0 && current().type == ExprTok::Question) {
      advance();
      const std::uint32_t yes = parseExpression(0);
      if (current().type != ExprTok::Colon) fail("ERR007", "Missing ':' of a conditional", current().position);
      advance();
      const std::uint32_t no = parseExpression(0);
      left = make(Op::Conditional, left, yes, no);
    }
    return left;
  }

  std::uint32_t parseBranch() {
    DepthGuard guard(*this);
    const ExprToken& token = current();
    switch (token.type) {
      case ExprTok::Number: {
        const double value = token.number;
        advance();
        return constant(value);
      }
      case ExprTok::LParen: {
        advance();
        const std::uint32_t inner = parseExpression(0);
        if (current().type != ExprTok::RParen) fail("ERR006", "Missing ')'", current().position);
        advance();
        return inner;
      }
      case ExprTok::Minus: {
        advance();
        // Of the binary operators only "^" (12) reaches 11, so -2^2 is -(2^2) = -4, while -a*b is
        // (-a)*b.
        return make(Op::Negate, parseExpression(11));
      }
      case ExprTok::Plus:
        advance();
        // No binary operator reaches 13, so the sign covers just the next operand and adds no
        // node.
        return parseExpression(13);
      case ExprTok::Name:
        return parseName();
      default:
        unexpected();
    }
  }

  std::uint32_t parseName() {
    const ExprToken token = current();
    // Functions come before variables, so a variable sharing a function's name cannot be used in
    // an expression.
    if (const ExprFunction* function = expression_function(token.key)) return parseCall(*function, token);
    if (SymbolTable::isReserved(token.key))
      fail("ERR009", "'" + token.text + "' is reserved and not supported here", token.position);
    // The global table is asked first; a local variable of the same name is hidden by it.
    std::shared_ptr<ExpressionVariable> variable = global_.find(token.key);
    if (!variable) variable = local_.find(token.key);
    if (!variable) fail("ERR189 - Undefined symbol: '" + token.text + "'");
    advance();
    Node node;
    node.op = Op::Variable;
    // The node holds a plain pointer. The shared_ptr kept in variables_, later handed to the
    // CompiledExpression, keeps it valid for as long as the nodes exist.
    node.variable = variable.get();
    variables_.push_back(std::move(variable));
    return add(node, 1);
  }

  std::uint32_t parseCall(const ExprFunction& function, const ExprToken& token) {
    advance();
    if (current().type != ExprTok::LParen)
      fail("ERR008", "Function '" + token.text + "' needs '(' and its arguments", current().position);
    advance();
    std::vector<std::uint32_t> args;
    // An empty list is let through to the count check, so "sin()" is reported as a wrong number of
    // arguments.
    if (current().type != ExprTok::RParen) {
      for (;;) {
        args.push_back(parseExpression(0));
        if (current().type == ExprTok::Comma) {
          advance();
          continue;
        }
        break;
      }
    }
    if (current().type != ExprTok::RParen) fail("ERR006", "Missing ')'", current().position);
    advance();
    const int count = static_cast<int>(args.size());
    if (count < function.min_args || (function.max_args >= 0 && count > function.max_args)) {
      std::string expected = std::to_string(function.min_args);
      if (function.max_args < 0) expected = "at least " + expected;
      fail("ERR010",
           "Function '" + token.text + "' takes " + expected + " argument" + (function.min_args == 1 ? "" : "s") +
               ", not " + std::to_string(count),
           token.position);
    }
    // Variadic calls become a chain of binary nodes: min(a, b, c) is min(min(a, b), c). A single
    // argument is returned as it is, without a node.
    if (function.op == Op::Min || function.op == Op::Max) {
      std::uint32_t result = args[0];
      for (std::size_t i = 1; i < args.size(); ++i) result = make(function.op, result, args[i]);
      return result;
    }
    // Absent operands get index 0, which is only a filler: count tells make() how many to look at,
    // and copy() goes by arity_of().
    return make(function.op, args[0], count > 1 ? args[1] : 0u, count > 2 ? args[2] : 0u, count);
  }

  // --- nodes ----------------------------------------------------------------------------

  using Node = CompiledExpression::Node;

  // The limit is needed besides DepthGuard: x+x+x+... is parsed in a loop without deeper calls,
  // yet each "+" puts the tree one level higher, and copy() and evaluateNode() recurse through
  // those levels.
  std::uint32_t add(const Node& node, int depth) {
    if (depth > ExpressionParser::kMaxDepth)
      fail("ERR011", "Expression is nested too deeply", current().position);
    nodes_.push_back(node);
    depths_.push_back(depth);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  std::uint32_t constant(double value) {
    Node node;
    node.op = Op::Constant;
    node.value = value;
    return add(node, 1);
  }

  std::uint32_t make(Op op, std::uint32_t a) { return make(op, a, 0, 0, 1); }
  std::uint32_t make(Op op, std::uint32_t a, std::uint32_t b) { return make(op, a, b, 0, 2); }
  std::uint32_t make(Op op, std::uint32_t a, std::uint32_t b, std::uint32_t c) { return make(op, a, b, c, 3); }

  // Operations on constants are computed once, here.
  std::uint32_t make(Op op, std::uint32_t a, std::uint32_t b, std::uint32_t c, int arity) {
    const std::uint32_t operands[3] = {a, b, c};
    bool constants = true;
    int depth = 0;
    for (int i = 0; i < arity; ++i) {
      // Operands were folded when they were made, so looking at their own op is enough to know
      // whether the whole subtree is constant.
      constants = constants && nodes_[operands[i]].op == Op::Constant;
      depth = std::max(depth, depths_[operands[i]]);
    }
    if (constants) {
      // In 2*3+x the product becomes the constant 6 at once. The nodes for 2 and 3 stay in nodes_
      // without a parent until finish() drops them.
      const double value = expression_op(op, nodes_[a].value, arity > 1 ? nodes_[b].value : 0.0,
                                         arity > 2 ? nodes_[c].value : 0.0);
      return constant(value);
    }
    Node node;
    node.op = op;
    node.a = a;
    node.b = b;
    node.c = c;
    return add(node, depth + 1);
  }

  // Keeps only the nodes that the root reaches, children before parents.
  std::shared_ptr<const CompiledExpression> finish(std::uint32_t root) {
    std::vector<Node> kept;
    // Maps old indexes to new ones; UINT32_MAX marks a node not copied yet.
    std::vector<std::uint32_t> map(nodes_.size(), UINT32_MAX);
    const std::uint32_t top = copy(root, kept, map);
    return std::make_shared<const CompiledExpression>(std::move(kept), std::move(variables_), top);
  }

  std::uint32_t copy(std::uint32_t index, std::vector<Node>& kept, std::vector<std::uint32_t>& map) {
    if (map[index] != UINT32_MAX) return map[index];
    // Works on a copy, whose operand indexes are rewritten to the new array while nodes_ keeps the
    // old ones.
    Node node = nodes_[index];
    switch (node.op) {
      case Op::Constant:
      case Op::Variable:
        break;
      default: {
        const int arity = arity_of(node.op);
        if (arity > 0) node.a = copy(node.a, kept, map);
        if (arity > 1) node.b = copy(node.b, kept, map);
        if (arity > 2) node.c = copy(node.c, kept, map);
      }
    }
    kept.push_back(node);
    map[index] = static_cast<std::uint32_t>(kept.size() - 1);
    return map[index];
  }

  // Anything not named counts as binary. A new operation with one or three operands must be listed
  // both here and in evaluateNode(), otherwise its operands are copied or read wrongly.
  static int arity_of(Op op) {
    switch (op) {
      case Op::Constant:
      case Op::Variable: return 0;
      case Op::Negate: case Op::Not: case Op::Abs: case Op::Sqrt: case Op::Exp: case Op::Log: case Op::Log10:
      case Op::Sin: case Op::Cos: case Op::Tan: case Op::Asin: case Op::Acos: case Op::Atan: case Op::Sinh:
      case Op::Cosh: case Op::Tanh: case Op::Floor: case Op::Ceil: case Op::Round: return 1;
      case Op::Conditional: case Op::Clamp: return 3;
      default: return 2;
    }
  }

  StringView text_;
  const SymbolTable& global_;
  const SymbolTable& local_;
  std::vector<std::string>& errors_;
  std::vector<ExprToken> tokens_;
  std::size_t index_ = 0;
  // Parser calls in progress, not the height of the tree; that is kept in depths_.
  int depth_ = 0;
  std::vector<Node> nodes_;
  // Parallel to nodes_: the height of the subtree under each node, 1 for a constant or variable.
  std::vector<int> depths_;
  std::vector<std::shared_ptr<ExpressionVariable>> variables_;
};

}  // namespace

// --- CompiledExpression ---------------------------------------------------------------

CompiledExpression::CompiledExpression(std::vector<Node> nodes,
                                       std::vector<std::shared_ptr<ExpressionVariable>> variables, std::uint32_t root)
    : nodes_(std::move(nodes)), variables_(std::move(variables)), root_(root) {}

CompiledExpression::~CompiledExpression() = default;

// Variables are read anew at each evaluation, so one compiled expression follows their changing
// values.
double CompiledExpression::evaluateNode(std::uint32_t index) const {
  const Node& node = nodes_[index];
  switch (node.op) {
    case Op::Constant: return node.value;
    case Op::Variable: return node.variable->read();
    // Only the chosen branch is evaluated, whereas And and Or fall to the default case and
    // evaluate both sides.
    case Op::Conditional: return evaluateNode(node.a) != 0.0 ? evaluateNode(node.b) : evaluateNode(node.c);
    case Op::Negate: return -evaluateNode(node.a);
    case Op::Add: return evaluateNode(node.a) + evaluateNode(node.b);
    case Op::Subtract: return evaluateNode(node.a) - evaluateNode(node.b);
    case Op::Multiply: return evaluateNode(node.a) * evaluateNode(node.b);
    case Op::Divide: return evaluateNode(node.a) / evaluateNode(node.b);
    case Op::Clamp: return expression_op(node.op, evaluateNode(node.a), evaluateNode(node.b), evaluateNode(node.c));
    case Op::Not: case Op::Abs: case Op::Sqrt: case Op::Exp: case Op::Log: case Op::Log10: case Op::Sin:
    case Op::Cos: case Op::Tan: case Op::Asin: case Op::Acos: case Op::Atan: case Op::Sinh: case Op::Cosh:
    case Op::Tanh: case Op::Floor: case Op::Ceil: case Op::Round:
      return expression_op(node.op, evaluateNode(node.a), 0.0, 0.0);
    default: {
      // Both operands in order, then the operation.
      const double a = evaluateNode(node.a);
      const double b = evaluateNode(node.b);
      return expression_op(node.op, a, b, 0.0);
    }
  }
}

// --- ExpressionParser -----------------------------------------------------------------

std::shared_ptr<const CompiledExpression> ExpressionParser::compile(StringView text, const SymbolTable& global,
                                                                    const SymbolTable& local,
                                                                    std::vector<std::string>& errors) const {
  // A fresh compiler for each call keeps the parser itself free of state.
  return ExpressionCompiler(text, global, local, errors).run();
}
