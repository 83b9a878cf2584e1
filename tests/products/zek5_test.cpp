// The ZEK5 product's children beside its ADC: the DAC on the ADC's clock,
// the relays on their lines, the fibre pins and the expansion port with the
// board's settings, and the output drivers of its start pass.
#include "products/ZEK5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Zek5Board.h"

namespace {

using test::Zek5Board;

const IOBase* zek5_option(SelectIO& select, const char* name) { return dynamic_cast<const IOBase*>(select.findChild(name)); }

TEST_F(Zek5Board, RelaysOnTheirLinesWithTheBoardsSettings) {
  make();
  struct Case {
    Relay* relay;
    const char* label;
    const char* detail;
    unsigned line;
  } cases[] = {{&product->relay_a, "Relay A", "Dual redundant solid state relay A.", 7},
               {&product->relay_b, "Relay B", "Dual redundant solid state relay B.", 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.relay->getLabel(), c.label);
    EXPECT_EQ(c.relay->detail.get(), c.detail);
    EXPECT_TRUE(c.relay->permit.inverted_output.value.get());
    EXPECT_EQ(c.relay->automatically_close.permissions.get(), "protected");
    EXPECT_EQ(c.relay->automatically_close.store.get(), "config");
    EXPECT_TRUE(product->gpio_1[c.line].output_enable.value.get()) << c.label;
    // Opened: the inverted output holds the coil line high.
    EXPECT_TRUE(product->gpio_1[c.line].command.value.get()) << c.label;
    EXPECT_FALSE(product->gpio_1[c.line].command.isWritable()) << "switched only through the permit";
  }
  EXPECT_TRUE(product->relay_a.close());
  EXPECT_FALSE(product->gpio_1[7].command.value.get());
  EXPECT_TRUE(product->gpio_1[6].command.value.get());
}

TEST_F(Zek5Board, TheStartPassEnablesTheBoardsOutputs) {
  make();
  for (GPIOModule::Channel* on : {&product->gpio_0[27], &product->gpio_1[28], &product->gpio_1[17],
                                  &product->gpio_2[1], &product->gpio_1[2], &product->gpio_1[3],
                                  &product->gpio_3[18], &product->gpio_3[20]})
    EXPECT_TRUE(on->output_enable.value.get()) << on->getPath();
  EXPECT_FALSE(product->gpio_0[26].output_enable.value.get());
}

TEST_F(Zek5Board, FibrePinsAndTheExpansionPort) {
  make();
  struct Case {
    HardDigitalIO* pin;
    const char* label;
    const char* detail;
    GPIOModule::Channel* channel;
  } cases[] = {{&product->ft1, "FT1", "Fiber optic transmitter 1.", &product->gpio_0[5]},
               {&product->fr1, "FR1", "Fiber optic receiver 1.", &product->gpio_0[4]},
               {&product->ft2, "FT2", "Fiber optic transmitter 2.", &product->gpio_0[3]},
               {&product->fr2, "FR2", "Fiber optic receiver 2.", &product->gpio_0[2]},
               {&product->ft3, "FT3", "Fiber optic transmitter 3.", &product->gpio_0[31]},
               {&product->fr3, "FR3", "Fiber optic receiver 3.", &product->gpio_0[30]}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.pin->getLabel(), c.label);
    EXPECT_EQ(c.pin->detail.get(), c.detail);
    EXPECT_EQ(c.pin->symbol.get(), c.pin->getName());
  }
  EXPECT_EQ(product->ft2.pru_gpio_index.value.get(), 0);
  EXPECT_EQ(product->fr2.pru_gpio_index.value.get(), 2);
  EXPECT_EQ(product->ft3.pru_gpio_index.value.get(), 1);
  EXPECT_EQ(product->fr3.pru_gpio_index.value.get(), 3);
  // The board shows peripheral modes and names some of them.
  ASSERT_NE(zek5_option(product->ft2.mode, "pwm"), nullptr);
  EXPECT_EQ(zek5_option(product->ft2.mode, "pwm")->getLabel(), "PWM 0 A Output");
  EXPECT_FALSE(zek5_option(product->ft2.mode, "pwm")->hidden.get());
  EXPECT_FALSE(zek5_option(product->ft1.mode, "uart_tx")->hidden.get());
  EXPECT_TRUE(zek5_option(product->ft1.mode, "pru_output")->hidden.get());
  EXPECT_FALSE(zek5_option(product->fr3.mode, "capture")->hidden.get());
  EXPECT_EQ(zek5_option(product->digital_expansion.d3.mode, "timer")->getLabel(), "Timer 7 I/O");
  EXPECT_FALSE(zek5_option(product->digital_expansion.d1.mode, "can_tx")->hidden.get());
  EXPECT_TRUE(zek5_option(product->digital_expansion.d4.mode, "encoder")->hidden.get());
  // A transmitter is an output: it drives its line.
  product->ft1.value.set(true);
  EXPECT_TRUE(product->gpio_0[5].command.value.get());

  DigitalExpansion& port = product->digital_expansion;
  EXPECT_EQ(port.getPath(), "/zek5/digital_expansion");
  const HardDigitalIO* pins[] = {&port.d1, &port.d2, &port.d3, &port.d4};
  for (int n = 0; n < 4; ++n) EXPECT_EQ(pins[n]->pru_gpio_index.value.get(), 4 + n);
  EXPECT_EQ(port.environmental_sensor.getPath(), "/zek5/i2c2/environmental_sensor");
  // D1 to D4 on gpio_0 lines 22 and 23 and gpio_1 lines 18 and 19.
  port.d3.mode.value.set("output");
  port.d3.value.set(true);
  EXPECT_TRUE(product->gpio_1[18].command.value.get());
}

TEST_F(Zek5Board, TheDacSitsInTheBoardsBlockOnTheAdcsClock) {
  make();
  ZEK5DAC& dac = product->dac;
  EXPECT_EQ(dac.getPath(), "/zek5/dac");
  AnalogOutIO& first = *dac.channel[0];
  EXPECT_EQ(first.getLabel(), "Analog Output 1");
  EXPECT_EQ(dac.channel[7]->getLabel(), "Analog Output 8");
  EXPECT_EQ(first.conversion_frequency_ref.value.get(), "/zek5/adc/conversion_frequency");
  std::uint8_t* shared = product->pruss.shared_ram.load();
  first.value.set(5.0);
  const std::uint32_t code = test::zek5_word<std::uint32_t>(shared, 448 + 4).load() & 0xFFFF;
  EXPECT_NEAR(code, 16384, 1) << "10 / 32767 V a code";
  // The stand-in's DAC service takes the code with its next conversion.
  simulated->advance(1);
  EXPECT_EQ(test::zek5_word<std::uint8_t>(shared, 444).load(), 0);
  EXPECT_EQ(test::zek5_word<std::uint32_t>(shared, 448 + 8).load() & 0xFFFF, code);
}

}  // namespace
