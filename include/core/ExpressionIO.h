#pragma once
// A text IO whose value is an expression over the device's symbols
// (core/Expression.h). It compiles itself when it starts and whenever its
// text changes, and reports the outcome in its hidden child
// "compile_error": "" after a success, the diagnostics after a failure, when
// it keeps evaluating the text that compiled before (NaN if none did).
// Owners evaluate it when they need the number and may bind variables of
// their own into its local table before it starts.
//
// An expression cannot write anything: the language has no assignment and
// every variable is read-only, so a text written by a client reads IOs only.
//
// Threads: compiles run on the thread that sets the text; evaluate on the
// owner's thread. Compiles of different IOs run at once.

#include "core/ExpressionHolder.h"
#include "core/StringIO.h"

class ExpressionIO : public StringIO {
 public:
  explicit ExpressionIO(const VTree& tree);
  ~ExpressionIO() override;

  // Compiles the current text and sets compile_error.
  void compile();
  // The compiled expression's value; NaN while nothing compiled.
  double evaluate() const { return holder.evaluate(); }
  // Binds a variable of the local table (result ignored); before the start
  // passes, so that the first compile sees it.
  void addVariable(StringView name, double& value);

  // Compiles once, then after every change of the text.
  void started() override;

  ExpressionHolder holder;
  StringIO compile_error;
};
