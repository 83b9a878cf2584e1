#pragma once
// An expression IO with one local variable "x": evaluating it with an
// argument sets x first ("0.833x" turns 10 into 8.33). A global symbol "x"
// hides this x.
//
// Threads: one owner evaluates it at a time; x is stored atomically, so a
// compile or a page on another thread never races with it.

#include "core/ExpressionIO.h"

class SimpleExpressionIO : public ExpressionIO {
 public:
  explicit SimpleExpressionIO(const VTree& tree);
  ~SimpleExpressionIO() override;

  using ExpressionIO::evaluate;
  // Stores the argument in x, then evaluates.
  double evaluate(double argument);

 private:
  alignas(std::atomic_ref<double>::required_alignment) double x_ = 0.0;
};
