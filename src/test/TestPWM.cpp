#include "test/TestPWM.h"

#include <cstdint>
#include <utility>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/pin.h"
#include "test/demo_board.h"

namespace {

NodeFactory::Registration<TestPWM> TestPWM_registration("testpwm");

// Pad-control words: bits 0-2 the mux mode, bit 3 pull disabled, bit 6 slow
// slew. Each module's outputs A and B sit on the pads of its mode.
struct TestPWMPad {
  std::uint32_t physical;
  std::uint32_t value;
};
constexpr TestPWMPad kTestPWMPads[] = {
    {0x44E10990, 0x49}, {0x44E10994, 0x49},  // ePWM0, mode 1
    {0x44E10848, 0x4E}, {0x44E1084C, 0x4E},  // ePWM1, mode 6
    {0x44E108A0, 0x4B}, {0x44E108A4, 0x4B},  // ePWM2, mode 3
};

}  // namespace

TestPWM::TestPWM(const VTree& tree) : AM335X(demo_board::labelled(tree, "TestPWM", "TestPWM")) {
  for (const TestPWMPad& pad : kTestPWMPads) pin::mux(pad.physical, pad.value);
}

TestPWM::~TestPWM() = default;

HTML& TestPWM::renderContentHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  column.addClass("scroll");
  column.setAttribute("style", "width: 100%; height: 100%;");
  HTML& modules = column.addColumn("gaps");
  const std::pair<const PWMModule*, const char*> sections[] = {{&pwm_0, "PWM0"}, {&pwm_1, "PWM1"}, {&pwm_2, "PWM2"}};
  for (const auto& [module, label] : sections) module->renderContentHTML(modules.addSection("", label, "clean"));
  return element;
}
