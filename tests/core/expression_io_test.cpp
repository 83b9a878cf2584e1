/*
 * Tests the IOs that hold expression texts. ExpressionIO compiles its text at the start and again
 * whenever the text is set, and reports the outcome in a compile_error child. SimpleExpressionIO
 * evaluates with an x passed in by the caller, and AnalogExpressionIO uses exp to turn raw values
 * into user units and inv to turn them back. Symbols of other IOs become visible once those have
 * started, so the order in which nodes join the root matters in several tests.
 */
#include "core/ExpressionIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogExpressionIO.h"
#include "core/AnalogIO.h"
#include "core/SimpleExpressionIO.h"
#include "formats/FormatXML.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// The root is a member, so it is built before the IOs that a test declares under it and destroyed
// after them.
class ExpressionIOTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(ExpressionIOTest, CompileErrorFollowsEveryText) {
  ExpressionIO io(named(&root, "expression"));
  root.init();
  // Unconfigured: the empty text.
  EXPECT_EQ(io.compile_error.value.get(), "ERR001 - Empty expression!\n");
  EXPECT_TRUE(std::isnan(io.evaluate()));
  // The companion is a hidden, read-only child with a path of its own.
  EXPECT_EQ(root.findPath("expression/compile_error"), &io.compile_error);
  EXPECT_TRUE(io.compile_error.hidden.get());
  EXPECT_TRUE(io.compile_error.readonly.get());
  EXPECT_EQ(io.compile_error.label.get(), "Compile Error");

  io.value.set("pi");
  EXPECT_EQ(io.compile_error.value.get().rfind("ERR189 - Undefined symbol: 'pi'", 0), 0u);
  io.value.set("6 * 7");
  EXPECT_EQ(io.compile_error.value.get(), "");
  EXPECT_EQ(io.evaluate(), 42);
  io.value.set("6 *");
  EXPECT_EQ(io.compile_error.value.get().rfind("ERR004", 0), 0u);
  // The refused text is now the stored value, yet evaluation goes on with the last one that
  // compiled.
  EXPECT_EQ(io.evaluate(), 42);
  io.value.set("6 * 8");
  EXPECT_EQ(io.compile_error.value.get(), "");
  EXPECT_EQ(io.evaluate(), 48);
}

TEST_F(ExpressionIOTest, SimpleExpressionsEvaluateTheirXUnlessAGlobalXHidesIt) {
  SimpleExpressionIO dose(named(&root, "dose").set("value", "0.833x"));
  root.init();
  EXPECT_EQ(dose.compile_error.value.get(), "");
  EXPECT_DOUBLE_EQ(dose.evaluate(10.0), 8.33);
  EXPECT_DOUBLE_EQ(dose.evaluate(1.0), 0.833);

  AnalogIO global_x(named(&root, "global_x").set("symbol", "x"));
  // The root has already started its children, so this later one is started by hand; only then
  // does its symbol exist.
  global_x.init();
  global_x.value.set(100.0);
  // Compiled before the global x existed: still the local one.
  EXPECT_DOUBLE_EQ(dose.evaluate(10.0), 8.33);
  dose.value.set("0.5x");
  // The new text binds the global x: 0.5 * 100 = 50, and the 10 passed in has no effect.
  EXPECT_DOUBLE_EQ(dose.evaluate(10.0), 50.0);
}

TEST_F(ExpressionIOTest, AnExpressionNeverWritesTheIOItReads) {
  AnalogIO bound(named(&root, "bound").set("symbol", "x"));
  ExpressionIO assign(named(&root, "assign").set("value", "x := 3"));
  ExpressionIO compare(named(&root, "compare").set("value", "x = 3"));
  root.init();
  bound.value.set(1.0);
  EXPECT_EQ(assign.compile_error.value.get().rfind("ERR012", 0), 0u);
  // There was no earlier good text to fall back on, so the refused assignment leaves nothing to
  // evaluate.
  EXPECT_TRUE(std::isnan(assign.evaluate()));
  EXPECT_EQ(compare.compile_error.value.get(), "");
  // "=" compares, and 1 is not 3. Once the IO is set to 3 the same compiled text gives 1.
  EXPECT_EQ(compare.evaluate(), 0.0);
  EXPECT_EQ(bound.value.get(), 1.0);
  bound.value.set(3.0);
  EXPECT_EQ(compare.evaluate(), 1.0);
  EXPECT_EQ(bound.value.get(), 3.0);
}

TEST_F(ExpressionIOTest, AnExpressionReadsOnlySymbolsStartedBeforeIt) {
  ExpressionIO early(named(&root, "early").set("value", "later * 2"));
  AnalogIO later(named(&root, "later").set("symbol", "later"));
  ExpressionIO after(named(&root, "after").set("value", "later * 2"));
  // Starts the children in the order they were declared: early compiles before the symbol exists,
  // after compiles when it is there.
  root.init();
  later.value.set(4.0);
  // The symbol exists by now, but its arrival does not compile earlier texts again.
  EXPECT_EQ(early.compile_error.value.get(), "ERR189 - Undefined symbol: 'later'\n");
  EXPECT_TRUE(std::isnan(early.evaluate()));
  EXPECT_EQ(after.evaluate(), 8.0);
  // Setting the text again compiles against the symbols there are now.
  early.value.set("later * 3");
  EXPECT_EQ(early.evaluate(), 12.0);
}

TEST_F(ExpressionIOTest, EightThreadsCompileAtOnceEachWithItsOwnOutcome) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<ExpressionIO>> ios;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "e" + std::to_string(i);
    ios.push_back(std::make_unique<ExpressionIO>(named(&root, name.c_str())));
  }
  root.init();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 200; ++round) {
        // Odd threads alternate good and bad texts, even ones write good ones.
        const bool bad = (i % 2 == 1) && (round % 2 == 0);
        const std::string text =
            bad ? "undefined_" + std::to_string(i) + " + " + std::to_string(round) : std::to_string(i) + " + " + std::to_string(round);
        // Each thread writes only to its own IO; what the threads share is the compiling and the
        // global symbols. An error text that names another thread's number would show outcomes
        // getting mixed up.
        ios[i]->value.set(text);
      }
      ios[i]->value.set(i % 2 ? "nope_" + std::to_string(i) : std::to_string(i * 10));
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    if (i % 2) {
      EXPECT_EQ(ios[i]->compile_error.value.get(), "ERR189 - Undefined symbol: 'nope_" + std::to_string(i) + "'\n");
      // The last round, 199, is odd and so wrote a good text. The final text fails and that one
      // remains: thread 3 gives 3 + 199 = 202.
      EXPECT_EQ(ios[i]->evaluate(), i + 199.0);
    } else {
      EXPECT_EQ(ios[i]->compile_error.value.get(), "");
      EXPECT_EQ(ios[i]->evaluate(), i * 10.0);
    }
  }
}

class AnalogExpressionIOTest : public ExpressionIOTest {};

TEST_F(AnalogExpressionIOTest, RawValuesGoThroughExpAndBackThroughInv) {
  AnalogExpressionIO io(named(&root, "reading").set("exp", "x*2"));
  int announced = 0;
  io.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  int raw_changes = 0;
  io.raw.get(EVENT_VALUE_CHANGED).connect([&] { ++raw_changes; });
  root.init();

  io.setRaw(1.5);
  EXPECT_EQ(io.raw.value.get(), 1.5);
  EXPECT_EQ(io.value.get(), 3.0);
  // Without an inverse the user value itself is returned, 3.0 and not the 1.5 that was set.
  EXPECT_EQ(io.currentRaw(), 3.0);  // no inverse
  const std::uint64_t first_stamp = io.value.timestamp();

  // Moves the test clock on, as the second timestamp could not be greater otherwise.
  tick();
  io.setRaw(1.5);
  EXPECT_EQ(raw_changes, 1);
  // Setting the same raw value again does not announce raw, but the converted value is stamped and
  // announced each time.
  EXPECT_EQ(announced, 2);
  EXPECT_GT(io.value.timestamp(), first_stamp);

  // The inverse takes user units back to raw.
  io.inv.value.set("x/2");
  EXPECT_EQ(io.currentRaw(), 1.5);
  EXPECT_EQ(io.toRaw(10.0), 5.0);
  // A new text takes effect at once on the last raw value.
  io.exp.value.set("x*4");
  // The last raw value was 1.5, so the new text gives 1.5 * 4 = 6 with no further setRaw.
  EXPECT_EQ(io.value.get(), 6.0);

  // The children carry their texts.
  EXPECT_EQ(io.raw.units.get(), "V");
  EXPECT_TRUE(io.raw.hidden.get());
  EXPECT_EQ(io.exp.label.get(), "Expression");
  EXPECT_EQ(io.inv.detail.get(), "The expresion that controls converting user units to raw voltage.");
}

TEST_F(AnalogExpressionIOTest, WithoutExpRawValuesPassThrough) {
  AnalogExpressionIO io(named(&root, "plain"));
  root.init();
  io.setRaw(2.5);
  EXPECT_EQ(io.value.get(), 2.5);
  EXPECT_EQ(io.currentRaw(), 2.5);
}

TEST_F(AnalogExpressionIOTest, TheAcceptanceLimitsDropValuesButRawMoves) {
  // The limits apply to the converted value, not to raw: 0.05 becomes 0.5 and is below 1, 6.0
  // becomes 60 and is above 50. Raw takes the new reading in both cases.
  AnalogExpressionIO io(named(&root, "limited")
                            .set("exp", "x*10")
                            .set("inv", "x/10")
                            .set("min_acceptable", "1")
                            .set("max_acceptable", "50"));
  root.init();
  io.setRaw(2.0);
  EXPECT_EQ(io.value.get(), 20.0);
  io.setRaw(0.05);
  EXPECT_EQ(io.value.get(), 20.0);
  EXPECT_EQ(io.raw.value.get(), 0.05);
  io.setRaw(6.0);
  EXPECT_EQ(io.value.get(), 20.0);
  EXPECT_EQ(io.raw.value.get(), 6.0);
  io.setRaw(5.0);
  // 5.0 * 10 is exactly the maximum, which is still accepted.
  EXPECT_EQ(io.value.get(), 50.0);

  // randomize goes through the raw path and so through the limits.
  for (int i = 0; i < 20; ++i) {
    // Half of 30 either way gives 15 to 45, well inside the limits, so none of these values is
    // dropped. The inverse first takes the value to raw, hence the tenth checked below and the
    // small allowance for rounding.
    io.randomize(30.0, 0.5);
    EXPECT_GE(io.value.get(), 15.0);
    EXPECT_LT(io.value.get(), 45.0 + 1e-9);
    EXPECT_NEAR(io.raw.value.get(), io.value.get() / 10, 1e-12);
  }
  const double kept = io.value.get();
  // With no spread the value is exactly 100. Its raw form 10 is stored, but converting back gives
  // 100, above the maximum of 50, so the user value stays.
  io.randomize(100.0, 0.0);
  EXPECT_EQ(io.value.get(), kept);
  EXPECT_DOUBLE_EQ(io.raw.value.get(), 10.0);
}

TEST_F(AnalogExpressionIOTest, AnEmptyExpIsSetAndGivesNaNUnlessALimitRefusesIt) {
  // An exp that is set but empty differs from one that was never set: the latter passes raw values
  // through, while this one fails to compile and evaluates to NaN.
  AnalogExpressionIO open(named(&root, "open").set("exp", ""));
  AnalogExpressionIO guarded(named(&root, "guarded").set("exp", "").set("min_acceptable", "0"));
  root.init();
  open.setRaw(1.0);
  EXPECT_TRUE(std::isnan(open.value.get()));
  EXPECT_EQ(open.exp.compile_error.value.get(), "ERR001 - Empty expression!\n");
  guarded.value.set(7.0);
  guarded.setRaw(1.0);
  // NaN does not pass the check against the minimum, so the 7 set directly is kept although raw
  // moved.
  EXPECT_EQ(guarded.value.get(), 7.0);
  EXPECT_EQ(guarded.raw.value.get(), 1.0);
}

TEST_F(ExpressionIOTest, TheXMLElementsBuildTheThree) {
  // The gain element comes first so that its symbol is there when the expressions after it
  // compile.
  FormatXML format(R"(<root>
  <analog_io name="gain" symbol="gain" value="3"/>
  <expression_io name="plain" value="gain + 1"/>
  <simple_expression_io name="simple" value="gain * x"/>
  <analog_expression_io name="analog" exp="x * gain" inv="x / gain"/>
</root>)");
  ASSERT_EQ(format.flushToVertex(&root), &root);
  root.init();
  // The casts check that each element name built the intended type; a wrong one gives null and
  // stops the test before it is used.
  auto* plain = dynamic_cast<ExpressionIO*>(root.findChild("plain"));
  auto* simple = dynamic_cast<SimpleExpressionIO*>(root.findChild("simple"));
  auto* analog = dynamic_cast<AnalogExpressionIO*>(root.findChild("analog"));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(simple, nullptr);
  ASSERT_NE(analog, nullptr);
  EXPECT_EQ(plain->evaluate(), 4.0);
  EXPECT_EQ(simple->evaluate(2.0), 6.0);
  // 2 * 3 = 6 through exp, and 6 / 3 = 2 back through inv.
  analog->setRaw(2.0);
  EXPECT_EQ(analog->value.get(), 6.0);
  EXPECT_EQ(analog->currentRaw(), 2.0);
  // Removes the nodes built from the XML, so the pointers taken above must not be used after this.
  root.deleteDynamicChildren();
}

}  // namespace
