#pragma once
// The owner of one compiled expression: a local symbol table of variables
// that only this expression sees, and the expression compiled against the
// global table and that local one (a global name hides a local one). Until a
// compile succeeds the expression evaluates to NaN; a failed compile keeps
// what compiled before.
//
// Threads: compiles may run on several threads at once, each collecting its
// own errors; errorText gives those of this holder's last compile. The
// compiled expression is swapped under a short lock that evaluate also
// takes, so an owner may evaluate on its own thread while a session sets a
// new text.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/SymbolTable.h"
#include "std/StringView.h"

class CompiledExpression;

class ExpressionHolder {
 public:
  ExpressionHolder();
  ~ExpressionHolder();
  ExpressionHolder(const ExpressionHolder&) = delete;
  ExpressionHolder& operator=(const ExpressionHolder&) = delete;

  // True when the text compiled; it is evaluated from then on.
  bool compile(StringView text);
  // Each diagnostic of the last compile followed by "\n"; "" after a success.
  std::string errorText() const;
  // The value of the compiled expression; NaN before any successful compile.
  double evaluate() const;
  // Whether a compile has ever succeeded.
  bool isCompiled() const;

  SymbolTable symbols;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const CompiledExpression> expression_;
  std::vector<std::string> errors_;
};
