/*
 * Checks how IOs with a symbol become variables of the global expression table and how compiled
 * expressions read them. The tests build IOs under the fixture's root, give them symbols through
 * the tree and initialise them, which is when an IO is entered in the manager's list and its name
 * is bound. Expressions are then compiled against the same table. Analog values reach them
 * directly, the other types through updateSnapshots(), so a test that changes such a value must
 * run a pass before it shows.
 */
#include "core/ExpressionManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/Expression.h"
#include "core/ExpressionHolder.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "core/AllocationCount.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class ExpressionManagerTest : public test::ClockedTest {
 protected:
  // The value of the text compiled now against the global table.
  static double evaluate(const std::string& text) {
    ExpressionHolder holder;
    // Refused text gives -999.0, which no test here expects, so a failed compile shows up as a
    // mismatch in the caller's EXPECT_EQ.
    if (!holder.compile(text)) return -999.0;
    return holder.evaluate();
  }
  static bool compiles(const std::string& text) {
    ExpressionHolder holder;
    return holder.compile(text);
  }

  // As a fixture member the root outlives the IOs declared in a test body, which are destroyed
  // when the body ends.
  test::TestRoot root;
};

TEST_F(ExpressionManagerTest, TheFirstIOOfANameIsBoundAndLaterOnesAreListedSilently) {
  AnalogIO first(named(&root, "first").set("symbol", "dose"));
  AnalogIO second(named(&root, "second").set("symbol", "dose"));
  // Differs from the others only in case. Symbols are matched without regard to case, so this one
  // collides too, and "Dose * 2" below reads the first IO: 1.5 * 2 = 3.0.
  AnalogIO third(named(&root, "third").set("symbol", "DOSE"));
  root.init();
  first.value.set(1.5);
  second.value.set(2.5);
  third.value.set(3.5);
  EXPECT_EQ(root.expressions.symbolIOs(), (std::vector<IOBase*>{&first, &second, &third}));
  EXPECT_EQ(evaluate("dose"), 1.5);
  EXPECT_EQ(evaluate("Dose * 2"), 3.0);
}

TEST_F(ExpressionManagerTest, ChangingASymbolMovesOrRemovesTheVariable) {
  AnalogIO a(named(&root, "a").set("symbol", "alpha"));
  AnalogIO b(named(&root, "b").set("symbol", "beta"));
  root.init();
  a.value.set(1.0);
  b.value.set(2.0);

  ExpressionHolder before;
  // Compiled before the rename, so that the later check can tell a binding to the IO from a lookup
  // by name.
  ASSERT_TRUE(before.compile("alpha"));

  // b takes a's name: a has no variable any more, b is "alpha".
  b.symbol.set("alpha");
  EXPECT_EQ(evaluate("alpha"), 2.0);
  EXPECT_FALSE(compiles("beta"));
  // What compiled before keeps reading the IO it was compiled against.
  EXPECT_EQ(before.evaluate(), 1.0);

  // An empty symbol removes the variable; the IO stays listed.
  b.symbol.set("");
  EXPECT_FALSE(compiles("alpha"));
  // Both a and b are still listed although neither has a variable now, which is why b can take
  // "gamma" next without another init.
  EXPECT_EQ(root.expressions.symbolIOs().size(), 2u);
  b.symbol.set("gamma");
  EXPECT_EQ(evaluate("gamma"), 2.0);
}

TEST_F(ExpressionManagerTest, RefusedAndLateSymbolsGetNoVariable) {
  // Three refusals of different kinds: a function name, a keyword and a name that begins with a
  // digit. The IOs are listed all the same.
  DigitalIO sine(named(&root, "sine").set("symbol", "sin"));
  DigitalIO when(named(&root, "when").set("symbol", "if"));
  DigitalIO digit(named(&root, "digit").set("symbol", "1abc"));
  DigitalIO late(named(&root, "late"));
  root.init();
  EXPECT_EQ(root.expressions.symbolIOs(), (std::vector<IOBase*>{&sine, &when, &digit}));
  EXPECT_FALSE(Expression::global_symbols.hasVariable("1abc"));
  EXPECT_TRUE(Expression::global_symbols.names().empty());

  // This IO had no symbol at init, so it was not listed, and setting one afterwards neither lists
  // it nor creates a variable.
  late.symbol.set("late_symbol");
  EXPECT_EQ(root.expressions.symbolIOs().size(), 3u);
  EXPECT_FALSE(compiles("late_symbol"));
}

TEST_F(ExpressionManagerTest, SnapshotsByValueType) {
  AnalogIO analog(named(&root, "analog").set("symbol", "analog"));
  DigitalIO digital(named(&root, "digital").set("symbol", "digital"));
  StringIO text(named(&root, "text").set("symbol", "text"));
  VectorIO<double> list(named(&root, "list").set("symbol", "list"));
  IO<unsigned long long> count(named(&root, "count").set("symbol", "count"));
  root.init();

  ExpressionHolder sum;
  // The weights give each symbol its own decimal place, so the sum shows who contributed. After
  // the pass it is 0.5 + 10 * 1 = 10.5: text and list add 0 although they hold "7" and 4.0.
  ASSERT_TRUE(sum.compile("analog + 10 * digital + 100 * text + 1000 * list"));
  ExpressionHolder counted;
  ASSERT_TRUE(counted.compile("count"));

  // Analog symbols are read live; the others as of the last snapshot pass.
  analog.value.set(0.5);
  digital.value.set(true);
  text.value.set("7");
  list.value.set(std::vector<double>{4.0});
  // Too large for 32 bits but exact in a double, so a narrower snapshot would show.
  count.value.set(12345678901ull);
  EXPECT_EQ(sum.evaluate(), 0.5);
  EXPECT_EQ(counted.evaluate(), 0.0);
  root.expressions.updateSnapshots();
  EXPECT_EQ(sum.evaluate(), 10.5);
  EXPECT_EQ(counted.evaluate(), 12345678901.0);

  digital.value.set(false);
  EXPECT_EQ(sum.evaluate(), 10.5);
  root.expressions.updateSnapshots();
  EXPECT_EQ(sum.evaluate(), 0.5);
}

TEST_F(ExpressionManagerTest, TheSnapshotPassAllocatesNothing) {
  std::vector<std::unique_ptr<IOBase>> ios;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "io" + std::to_string(i);
    if (i % 2)
      ios.push_back(std::make_unique<DigitalIO>(named(&root, name.c_str()).set("symbol", name)));
    else
      ios.push_back(std::make_unique<IO<int>>(named(&root, name.c_str()).set("symbol", name)));
  }
  root.init();
  ASSERT_EQ(root.expressions.symbolIOs().size(), 50u);
  // The first pass runs before the counter is read, so one-time allocations stay out of the
  // measurement.
  root.expressions.updateSnapshots();

  const long before = test::thread_allocations();
  for (int pass = 0; pass < 10; ++pass) root.expressions.updateSnapshots();
  EXPECT_EQ(test::thread_allocations(), before);
  // The counter counts.
  { auto probe = std::make_unique<std::string>(64, 'x'); }
  EXPECT_GT(test::thread_allocations(), before);
}

TEST_F(ExpressionManagerTest, AnIOThatGoesAwayLeavesTheListAndItsExpressionsReadNaN) {
  auto gone = std::make_unique<AnalogIO>(named(&root, "gone").set("symbol", "gone"));
  auto flag = std::make_unique<DigitalIO>(named(&root, "flag").set("symbol", "flag"));
  AnalogIO stays(named(&root, "stays").set("symbol", "stays"));
  root.init();
  gone->value.set(3.0);
  flag->value.set(true);
  root.expressions.updateSnapshots();
  ExpressionHolder reader;
  ASSERT_TRUE(reader.compile("gone + flag"));
  EXPECT_EQ(reader.evaluate(), 4.0);

  gone.reset();
  // One missing operand makes the whole sum NaN, though flag still exists here.
  EXPECT_TRUE(std::isnan(reader.evaluate()));
  flag.reset();
  EXPECT_EQ(root.expressions.symbolIOs(), std::vector<IOBase*>{&stays});
  EXPECT_FALSE(compiles("gone"));
  EXPECT_FALSE(compiles("flag"));
  // The names are free again.
  AnalogIO again(named(&root, "again").set("symbol", "gone"));
  // Created after root.init() ran, so it has to be initialised by itself to be listed and bound.
  again.init();
  again.value.set(9.0);
  EXPECT_EQ(evaluate("gone"), 9.0);
}

}  // namespace
