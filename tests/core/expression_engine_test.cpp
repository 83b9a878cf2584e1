/*
 * Checks the expression language through ExpressionHolder, which compiles a text against its own
 * symbols and the global ones and then evaluates it as often as wanted. Tables of short texts
 * cover values, precedence and diagnostics, and further tests bound the nesting depth. Variables
 * are bound to doubles owned by the caller and read at evaluation, so a compiled text follows
 * their changes. The SymbolTable tests cover which names are accepted and what happens to a
 * binding when its name is moved, removed or released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/Expression.h"
#include "core/ExpressionHolder.h"
#include "core/SymbolTable.h"

namespace {

// Compiles the text against an empty local table (and the global one).
double value_of(const std::string& text) {
  ExpressionHolder holder;
  // An expectation rather than an assertion, so a text that fails is reported and the remaining
  // rows of a table still run; the holder then evaluates to NaN.
  EXPECT_TRUE(holder.compile(text)) << text << ": " << holder.errorText();
  return holder.evaluate();
}

std::string error_of(const std::string& text) {
  ExpressionHolder holder;
  EXPECT_FALSE(holder.compile(text)) << text;
  return holder.errorText();
}

TEST(ExpressionLanguageTest, OperatorsFunctionsAndPrecedence) {
  // Computed here because the language has no built-in pi: the name is an undefined symbol there.
  const double pi = std::acos(-1.0);
  struct Case {
    const char* text;
    double expected;
  };
  // Many rows give another result under the wrong grouping. 2 ^ 3 ^ 2 is 2 ^ 9 = 512 from the
  // right but 64 from the left, -2 ^ 2 negates 4 and does not square -2, 7 % 4 * 2 is 3 * 2 = 6
  // and not 7 % 8, and 3 > 2 > 1 compares 1 > 1, which gives 0.
  const std::vector<Case> cases = {
      // numbers
      {"42", 42}, {"1.5", 1.5}, {".5", 0.5}, {"1e3", 1000}, {"1.5E-1", 0.15}, {"2.", 2},
      // each operator
      {"2^3", 8}, {"7 % 3", 1}, {"-7 % 3", -1}, {"7.5 % 2", 1.5}, {"6 / 4", 1.5}, {"3 - 5", -2},
      {"1 < 2 and 3 > 2", 1}, {"1 < 2 and 3 < 2", 0}, {"0 or 0", 0}, {"0 or 2", 1}, {"2 & 3", 1}, {"0 | 0", 0},
      {"not(1)", 0}, {"not(0)", 1}, {"NOT(5)", 0},
      {"2 < 2", 0}, {"2 <= 2", 1}, {"3 > 2", 1}, {"2 >= 3", 0}, {"2 == 2", 1}, {"2 = 2", 1}, {"2 != 2", 0},
      {"2 <> 3", 1},
      {"if(0, 2, 3)", 3}, {"if(-1, 2, 3)", 2}, {"1 ? 2 : 3", 2}, {"0 ? 2 : 3", 3},
      // functions
      {"abs(-2.5)", 2.5}, {"min(3, 1, 2)", 1}, {"max(3, 1, 2)", 3}, {"min(4)", 4}, {"sqrt(16)", 4},
      {"exp(0)", 1}, {"log(1)", 0}, {"log10(1000)", 3}, {"pow(2, 10)", 1024}, {"sin(0)", 0}, {"cos(0)", 1},
      {"tan(0)", 0}, {"asin(1)", pi / 2}, {"acos(1)", 0}, {"atan(1)", pi / 4}, {"atan2(1, 1)", pi / 4},
      {"sinh(0)", 0}, {"cosh(0)", 1}, {"tanh(0)", 0}, {"floor(-1.5)", -2}, {"ceil(-1.5)", -1},
      {"round(2.5)", 3}, {"round(-2.5)", -3}, {"round(1.4)", 1}, {"clamp(0, 5, 3)", 3}, {"clamp(0, -1, 3)", 0},
      {"clamp(0, 2, 3)", 2}, {"hypot(3, 4)", 5}, {"Sqrt(4) + ABS(-1)", 3},
      // implicit products
      {"2(3 + 1)", 8}, {"2 (3)", 6}, {"2sqrt(9)", 6},
      // precedence, loosest first: ?:, or, and, comparisons, + -, * / %, unary -, ^
      {"1 + 2 ? 3 : 4", 3}, {"0 ? 1 : 0 ? 2 : 3", 3}, {"1 or 0 ? 5 : 6", 5},
      {"1 or 1 and 0", 1}, {"0 and 1 or 1", 1}, {"1 | 1 & 0", 1},
      {"0 and 0 < 1", 0}, {"1 < 2 and 2 < 1", 0}, {"2 = 2 and 0", 0},
      {"1 + 1 == 2", 1}, {"2 == 1 + 1", 1}, {"3 > 1 + 1", 1}, {"1 < 2 == 1", 1}, {"3 > 2 > 1", 0},
      {"2 + 3 * 4", 14}, {"2 * 3 + 4", 10}, {"10 - 4 - 3", 3}, {"2 - 3 + 4", 3}, {"9 - 6 / 3", 7},
      {"8 / 4 / 2", 1}, {"7 % 4 * 2", 6}, {"2 * 7 % 4", 2}, {"12 / 3 % 3", 1},
      {"2 * 3 ^ 2", 18}, {"2 ^ 3 ^ 2", 512}, {"-2 ^ 2", -4}, {"2 ^ -1", 0.5}, {"-3 * -2", 6}, {"--3", 3},
      {"+2 ^ 2", 4}, {"(2 + 3) * 4", 20}, {"2 ^ (1 + 1)", 4},
      {"1 + 2;", 3},
  };
  // The comparison allows for the last bits of rounding, which rows such as atan(1) against pi / 4
  // may need.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;

  // NaN counts as true, and comparisons with it are false.
  EXPECT_TRUE(std::isnan(value_of("0 / 0")));
  EXPECT_EQ(value_of("if(0 / 0, 1, 2)"), 1);
  EXPECT_EQ(value_of("0 / 0 == 0 / 0"), 0);
  // Division by zero is no error in the language; it follows floating-point rules.
  EXPECT_EQ(value_of("1 / 0"), std::numeric_limits<double>::infinity());
}

TEST(ExpressionLanguageTest, DiagnosticsNameTheFault) {
  EXPECT_EQ(error_of(""), "ERR001 - Empty expression!\n");
  EXPECT_EQ(error_of(" \t\n"), "ERR001 - Empty expression!\n");
  EXPECT_EQ(error_of("pi"), "ERR189 - Undefined symbol: 'pi'\n");
  // The message keeps the name as it was written, although names are looked up without regard to
  // case.
  EXPECT_EQ(error_of("2 * Dose"), "ERR189 - Undefined symbol: 'Dose'\n");
  struct Case {
    const char* text;
    const char* starts;
  };
  // Positions count from zero: the $ in "2 $ 3" is at 2, and a text that ends too early reports
  // its length, 3 for "1 +". Rows that give only the code leave the wording after it open.
  const std::vector<Case> cases = {
      {"2 $ 3", "ERR002 - Invalid character '$' at position 2"},
      {"1 +", "ERR004 - Unexpected end of expression at position 3"},
      {"1 2", "ERR005 - Unexpected token '2' at position 2"},
      {"(1 + 2", "ERR006 - Missing ')' at position 6"},
      {"1 ? 2", "ERR007 - "},
      {"sin", "ERR008 - "},
      {"avg(1, 2)", "ERR009 - 'avg' is reserved"},
      {"clamp(1, 2)", "ERR010 - Function 'clamp' takes 3 arguments, not 2"},
      {"hypot()", "ERR010 - "},
      {"3 := 4", "ERR012 - Assignment"},
      {"1 ! 2", "ERR002 - "},
      {"x(2)", "ERR189 - "},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.text);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(c.starts, 0), 0u) << c.text << " gave " << error;
    EXPECT_EQ(error.back(), '\n');
  }
}

TEST(ExpressionLanguageTest, DepthIsBoundedSoNoTextExhaustsTheStack) {
  std::string nested(5000, '(');
  nested += "1";
  nested += std::string(5000, ')');
  EXPECT_EQ(error_of(nested).rfind("ERR011 - Expression is nested too deeply", 0), 0u);

  double x = 1.0;
  ExpressionHolder chain;
  chain.symbols.addVariable("x", x);
  std::string sum = "x";
  // There are no brackets here, but x+x+x groups as (x+x)+x, so each further plus adds a level and
  // the long sum meets the same bound as the brackets.
  for (int i = 0; i < 5000; ++i) sum += "+x";
  EXPECT_FALSE(chain.compile(sum));
  EXPECT_EQ(chain.errorText().rfind("ERR011", 0), 0u);

  // Within the bound both work.
  std::string shallow = std::string(100, '(') + "2" + std::string(100, ')');
  EXPECT_EQ(value_of(shallow), 2);
  std::string short_sum = "x";
  // 99 additions make 100 terms of 1.0, hence the 100 below.
  for (int i = 0; i < 99; ++i) short_sum += "+x";
  ASSERT_TRUE(chain.compile(short_sum));
  EXPECT_EQ(chain.evaluate(), 100);
}

TEST(ExpressionLanguageTest, VariablesAreReadAtEvaluationAndNeverWritten) {
  double x = 10.0;
  ExpressionHolder holder;
  // The table refers to x itself and does not copy it, so x has to outlive the evaluations.
  holder.symbols.addVariable("x", x);
  ASSERT_TRUE(holder.compile("0.833x"));
  EXPECT_DOUBLE_EQ(holder.evaluate(), 8.33);
  // Changes the variable without compiling again; the next evaluation must already give 2 * 0.833.
  x = 2.0;
  EXPECT_DOUBLE_EQ(holder.evaluate(), 2 * 0.833);
  // Names compare without case.
  ASSERT_TRUE(holder.compile("X * 3"));
  EXPECT_EQ(holder.evaluate(), 6);
  // "=" compares; ":=" does not compile and the earlier text stays.
  ASSERT_TRUE(holder.compile("x = 3"));
  EXPECT_EQ(holder.evaluate(), 0);
  EXPECT_EQ(x, 2.0);
  EXPECT_FALSE(holder.compile("x := 3"));
  // The 0 still comes from "x = 3" with x at 2, as the refused text replaced nothing.
  EXPECT_EQ(holder.evaluate(), 0);
  EXPECT_EQ(x, 2.0);
  // A word of the language is no factor: "2and 1" is not 2 * and.
  EXPECT_EQ(value_of("2and 1"), 1);
}

TEST(ExpressionHolderTest, AFailedCompileKeepsTheLastGoodText) {
  double x = 4.0;
  ExpressionHolder holder;
  holder.symbols.addVariable("x", x);
  EXPECT_FALSE(holder.isCompiled());
  // Before the first successful compile the result is NaN while the error text is empty, so an
  // empty error text alone does not mean that there is something to evaluate.
  EXPECT_TRUE(std::isnan(holder.evaluate()));
  EXPECT_EQ(holder.errorText(), "");

  EXPECT_FALSE(holder.compile("x +"));
  EXPECT_TRUE(std::isnan(holder.evaluate()));
  ASSERT_TRUE(holder.compile("x * 2"));
  EXPECT_EQ(holder.errorText(), "");
  EXPECT_FALSE(holder.compile("y * 2"));
  // The error text belongs to the latest attempt and the value to the latest success: 4 * 2 = 8
  // next to a complaint about y.
  EXPECT_EQ(holder.errorText(), "ERR189 - Undefined symbol: 'y'\n");
  EXPECT_EQ(holder.evaluate(), 8);
}

TEST(SymbolTableTest, NamesFollowTheGrammarAndAvoidReservedWords) {
  double value = 1.0;
  struct Case {
    const char* name;
    bool accepted;
  };
  // A name starts with a letter, goes on with letters, digits, underscores or dots, and may not
  // end in a dot. Words of the language are refused in any case, as IF shows, and so are avg and
  // true, while pi is free.
  const std::vector<Case> cases = {
      {"dose", true},  {"Dose_2", true}, {"a.b", true},   {"q1.x_y", true}, {"", false},     {"1abc", false},
      {"_a", false},   {"a.", false},    {"a b", false},  {"a-b", false},   {"sin", false},  {"if", false},
      {"IF", false},   {"and", false},   {"avg", false},  {"true", false},  {"pi", true},    {"x", true},
  };
  for (const Case& c : cases) {
    // A fresh table for each row, so that a name is judged on its own and not refused because an
    // earlier row took it.
    SymbolTable table;
    EXPECT_EQ(table.addVariable(c.name, value), c.accepted) << c.name;
    EXPECT_EQ(table.hasVariable(c.name), c.accepted) << c.name;
  }

  SymbolTable table;
  double other = 2.0;
  ASSERT_TRUE(table.addVariable("Gain", value));
  EXPECT_FALSE(table.addVariable("gain", other));  // taken, whatever the case
  // The refused call left the first binding in place: still 1.0, not 2.0.
  EXPECT_EQ(table.find("GAIN")->read(), 1.0);
}

TEST(SymbolTableTest, RebindingMovesANameAndReleasingClearsIt) {
  SymbolTable table;
  double a = 1.0;
  double b = 2.0;
  ASSERT_TRUE(table.addVariable("first", a));
  ASSERT_TRUE(table.addVariable("second", b));
  auto a_record = table.find("first");

  // a takes the name of b: a's old name goes, b loses its name.
  EXPECT_TRUE(table.rebindVariable("second", a));
  EXPECT_FALSE(table.hasVariable("first"));
  // The same record as before, so rebinding moved it to the new name and did not make another one.
  EXPECT_EQ(table.find("second"), a_record);
  EXPECT_EQ(table.names().size(), 1u);
  // An empty name leaves a without a name; an invalid one too.
  EXPECT_FALSE(table.rebindVariable("", a));
  EXPECT_TRUE(table.names().empty());
  EXPECT_FALSE(table.rebindVariable("9lives", b));
  EXPECT_TRUE(table.names().empty());

  auto record = std::make_shared<ExpressionVariable>(&b);
  ASSERT_TRUE(table.addVariable("b", record));
  ASSERT_TRUE(table.rebindVariable("bee", record));
  // Releasing takes away the name and also clears the record, so whoever still holds the record
  // reads NaN and no longer reaches b.
  table.releaseVariable(record);
  EXPECT_TRUE(table.names().empty());
  EXPECT_TRUE(std::isnan(record->read()));
  // A cleared record is not bound again.
  EXPECT_FALSE(table.rebindVariable("b", record));
  EXPECT_FALSE(table.addVariable("b", record));
}

TEST(SymbolTableTest, AGlobalNameHidesALocalOne) {
  double global = 5.0;
  ASSERT_TRUE(Expression::global_symbols.addVariable("shadowed", global));
  double local = 1.0;
  ExpressionHolder holder;
  holder.symbols.addVariable("shadowed", local);
  ASSERT_TRUE(holder.compile("shadowed"));
  EXPECT_EQ(holder.evaluate(), 5.0);
  // The global table is shared by every holder in the process, so the name must go before the
  // local one can be found, and before the double it refers to ends with this test.
  ASSERT_TRUE(Expression::global_symbols.removeVariable("shadowed"));
  // Compiled expressions keep their binding; a new compile finds the local.
  EXPECT_EQ(holder.evaluate(), 5.0);
  ASSERT_TRUE(holder.compile("shadowed"));
  EXPECT_EQ(holder.evaluate(), 1.0);
}

}  // namespace
