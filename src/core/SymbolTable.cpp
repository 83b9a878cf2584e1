#include "core/SymbolTable.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string_view>

#include "std/ascii.h"

namespace {

// The words that texts written for the device never see as variables: the
// operators and functions of the language and the words its wider family
// keeps (a name refused there stays refused here, so configurations behave
// the same).
constexpr std::string_view symbol_table_reserved[] = {
    "abs",      "acos",     "acosh",    "and",      "asin",      "asinh",   "atan",      "atanh",
    "atan2",    "avg",      "break",    "case",     "ceil",      "clamp",   "continue",  "cos",
    "cosh",     "cot",      "csc",      "default",  "deg2grad",  "deg2rad", "equal",     "erf",
    "erfc",     "exp",      "expm1",    "false",    "floor",     "for",     "frac",      "grad2deg",
    "hypot",    "iclamp",   "if",       "else",     "ilike",     "in",      "inrange",   "like",
    "log",      "log10",    "log2",     "logn",     "log1p",     "mand",    "max",       "min",
    "mod",      "mor",      "mul",      "ncdf",     "nand",      "nor",     "not",       "not_equal",
    "null",     "or",       "pow",      "rad2deg",  "repeat",    "return",  "root",      "round",
    "roundn",   "sec",      "sgn",      "shl",      "shr",       "sin",     "sinc",      "sinh",
    "sqrt",     "sum",      "swap",     "switch",   "tan",       "tanh",    "true",      "trunc",
    "until",    "var",      "while",    "xnor",     "xor"};

bool symbol_table_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool symbol_table_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SymbolTable::SymbolTable() = default;

SymbolTable::~SymbolTable() = default;

std::string SymbolTable::lowerCase(StringView name) {
  std::string key(name.data(), name.size());
  for (char& c : key) c = ascii::lower(c);
  return key;
}

bool SymbolTable::isValidName(StringView name) {
  if (name.empty() || !symbol_table_letter(name[0])) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (symbol_table_letter(c) || symbol_table_digit(c) || c == '_') continue;
    if (c == '.' && i + 1 < name.size()) continue;
    return false;
  }
  return true;
}

bool SymbolTable::isReserved(StringView name) {
  const std::string key = lowerCase(name);
  return std::find(std::begin(symbol_table_reserved), std::end(symbol_table_reserved), std::string_view(key)) !=
         std::end(symbol_table_reserved);
}

bool SymbolTable::addLocked(const std::string& key, const std::shared_ptr<ExpressionVariable>& variable) {
  if (!variable || !variable->address()) return false;
  if (!isValidName(key) || isReserved(key)) return false;
  return variables_.emplace(key, variable).second;
}

bool SymbolTable::addVariable(StringView name, double& value) {
  return addVariable(name, std::make_shared<ExpressionVariable>(&value));
}

bool SymbolTable::addVariable(StringView name, const std::shared_ptr<ExpressionVariable>& variable) {
  const std::string key = lowerCase(name);
  std::unique_lock lock(mutex_);
  return addLocked(key, variable);
}

void SymbolTable::removeAddressLocked(const double* address) {
  if (!address) return;
  for (auto it = variables_.begin(); it != variables_.end();) {
    if (it->second->address() == address)
      it = variables_.erase(it);
    else
      ++it;
  }
}

bool SymbolTable::rebindVariable(StringView name, double& value) {
  // A name already bound to this double keeps its record, so expressions
  // compiled against the old name still follow the same variable.
  std::shared_ptr<ExpressionVariable> variable;
  {
    std::shared_lock lock(mutex_);
    for (const auto& entry : variables_)
      if (entry.second->address() == &value) variable = entry.second;
  }
  if (!variable) variable = std::make_shared<ExpressionVariable>(&value);
  return rebindVariable(name, variable);
}

bool SymbolTable::rebindVariable(StringView name, const std::shared_ptr<ExpressionVariable>& variable) {
  const std::string key = lowerCase(name);
  std::unique_lock lock(mutex_);
  if (!variable || !variable->address()) return false;
  removeAddressLocked(variable->address());
  variables_.erase(key);
  if (key.empty()) return false;
  return addLocked(key, variable);
}

bool SymbolTable::removeVariable(StringView name) {
  const std::string key = lowerCase(name);
  std::unique_lock lock(mutex_);
  return variables_.erase(key) > 0;
}

void SymbolTable::releaseVariable(const std::shared_ptr<ExpressionVariable>& variable) {
  if (!variable) return;
  std::unique_lock lock(mutex_);
  for (auto it = variables_.begin(); it != variables_.end();) {
    if (it->second == variable)
      it = variables_.erase(it);
    else
      ++it;
  }
  variable->clear();
}

std::shared_ptr<ExpressionVariable> SymbolTable::find(StringView name) const {
  const std::string key = lowerCase(name);
  std::shared_lock lock(mutex_);
  auto it = variables_.find(key);
  return it == variables_.end() ? nullptr : it->second;
}

std::vector<std::string> SymbolTable::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(variables_.size());
  for (const auto& entry : variables_) out.push_back(entry.first);
  return out;
}
