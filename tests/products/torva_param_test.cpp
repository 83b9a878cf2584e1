// The simulator's parameter block: its 47 parameters, the labels and units
// it applies at initialisation, the values its owner seeds, and its pages.
#include "products/TORVAParam.h"

#include <gtest/gtest.h>

#include <memory>

#include "formats/HTML.h"
#include "products/TORVAAnalogOut.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Each test attaches its nodes to root and then calls root.init(). The nodes are locals of the
// test body, so they are gone before root is destroyed.
class TORVAParamTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(TORVAParamTest, TheOwnersSeedsAndTheFixedLabelsAndUnits) {
  // The block is reached through its owner here because the seeded values come from
  // TORVAAnalogOut. The other tests build a bare TORVAParam, which is enough for labels and pages.
  auto out = std::make_unique<TORVAAnalogOut>(named(&root, "analog_out"));
  // What an element holds that nobody sets.
  AnalogInIO fresh(named(&root, "fresh"));
  root.init();
  TORVAParam& param = out->param;
  EXPECT_EQ(param.icon.get(), "automatic-updates");
  EXPECT_TRUE(param.hidden.get());
  // at() takes the number in the name, so the valid range is 1 to 47 and not 0 to 46.
  EXPECT_EQ(std::string(param.at(19).getName()), "param_19");
  EXPECT_FLOAT_EQ(param.at(19).value.get(), 20.0f);
  EXPECT_FLOAT_EQ(param.at(20).value.get(), 3.0f);
  EXPECT_EQ(param.at(19).units.get(), "mm");
  EXPECT_EQ(param.at(20).units.get(), "mm");
  EXPECT_EQ(param.at(19).label.get(), "Position");
  EXPECT_EQ(param.at(22).units.get(), "mBar");
  EXPECT_EQ(param.at(21).units.get(), "\u00b0C");
  EXPECT_EQ(param.at(47).label.get(), "Reference V");
  EXPECT_EQ(param.at(1).units.get(), "");
  EXPECT_EQ(param.at(1).format.get(), ".2f");
  const std::pair<std::size_t, float> seeded[] = {{2, 128.0f},       {3, -2.3f},   {7, 4.0126e-7f}, {9, -0.56f},
                                                   {12, 938.015f},    {14, 4.4347e-5f}, {15, 2.0f}, {16, 1500.0f},
                                                   {18, 1.0f},        {21, 50.0f},  {22, 1000.0f}, {24, 2000.0f}};
  // The number is streamed so that a failure tells which pair of the table did not match.
  for (const auto& [number, value] : seeded) EXPECT_FLOAT_EQ(param.at(number).value.get(), value) << number;

  // The parameters nobody seeds keep what a fresh element holds.
  std::vector<std::size_t> unseeded{10, 11, 23};
  // With 10, 11 and 23 this makes 26 numbers. Seeding another parameter in the owner means taking
  // its number out of this list.
  for (std::size_t n = 25; n <= 47; ++n) unseeded.push_back(n);
  for (std::size_t n : unseeded) {
    // Compared with an untouched element and not with literals, so a change of the element's own
    // defaults does not break this test.
    EXPECT_EQ(param.at(n).isUnset(), fresh.isUnset()) << n;
    EXPECT_EQ(param.at(n).value.get(), fresh.value.get()) << n;
  }
}

TEST_F(TORVAParamTest, AConfiguredLabelGivesWayToTheBlocksOwn) {
  auto param =
      std::make_unique<TORVAParam>(named(&root, "param").set("param_5/label", "Mine").set("param_5/units", "V"));
  root.init();
  // The configuration said "Mine", but the block writes its own label during root.init(), after
  // construction, and so has the last word.
  EXPECT_EQ(param->at(5).label.get(), "Volts To Gp K0");
  EXPECT_EQ(param->at(5).units.get(), "");
  EXPECT_EQ(param->at(1).label.get(), "Control Register");
}

TEST_F(TORVAParamTest, PagesShowThreeColumnsAndPositionAndSigmaInline) {
  auto param = std::make_unique<TORVAParam>(named(&root, "param"));
  root.init();
  HTML content("div");
  param->renderContentHTML(content);
  const std::string text = test::written(content);
  EXPECT_NE(text.find("<legend>Param</legend>"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("flex-direction: row;"), std::string::npos);
  std::size_t columns = 0;
  // Each search resumes one character past the last hit, so no match is counted twice and the loop
  // ends at npos.
  for (std::size_t at = text.find("column gaps justify-start"); at != std::string::npos;
       at = text.find("column gaps justify-start", at + 1))
    ++columns;
  EXPECT_EQ(columns, 3u);
  // Parameter 16 closes the first column, 17 opens the second.
  const std::size_t second = text.find("column gaps justify-start", text.find("column gaps justify-start") + 1);
  // Position in the text stands for column membership: whatever is written before the second
  // column's opening class belongs to the first, so parameters 1 to 16 fill that column.
  EXPECT_LT(text.find("param_16"), second);
  EXPECT_GT(text.find("param_17"), second);
  EXPECT_NE(text.find("param_47"), std::string::npos);

  HTML inline_html("div");
  param->renderInlineHTML(inline_html);
  const std::string inline_text = test::written(inline_html);
  EXPECT_NE(inline_text.find("flex-basis: 6rem;"), std::string::npos);
  EXPECT_NE(inline_text.find("param_19"), std::string::npos);
  EXPECT_NE(inline_text.find("param_20"), std::string::npos);
  // The inline form is limited to the position and sigma pair, 19 and 20; the next number must not
  // slip in.
  EXPECT_EQ(inline_text.find("param_21"), std::string::npos);

  HTML preview("div");
  param->renderPreviewHTML(preview);
  EXPECT_NE(test::written(preview).find("column gaps"), std::string::npos);
  EXPECT_NE(test::written(preview).find("param_20"), std::string::npos);
}

}  // namespace
