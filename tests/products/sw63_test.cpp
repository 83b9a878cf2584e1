// The SW63 board as far as its channels need it: the DAC and
// the lines the channels drive, and the channels' blocks in the PRU shared
// RAM.
#include "products/SW63.h"

#include <gtest/gtest.h>

#include <memory>

#include "Sw63Board.h"

namespace {

using test::named;

class SW63Test : public test::Sw63Board<> {};

TEST_F(SW63Test, TheChannelsTheirLinesAndTheirDac) {
  make();
  EXPECT_EQ(product->detail.get(), "Dual channel charge measuring device");
  EXPECT_EQ(product->dac.getPath(), "/sw63/i2c2/dac");
  EXPECT_EQ(product->dac.address.value.get(), 12);
  EXPECT_TRUE(product->dac.hidden.get());
  EXPECT_EQ(product->dac.channels[0].getLabel(), "HV power supply A");
  EXPECT_EQ(product->dac.channels[3].getLabel(), "Pulse count discriminator");
  EXPECT_EQ(&product->a.hv_dac, &product->dac.channels[0]);
  EXPECT_EQ(&product->b.hv_dac, &product->dac.channels[1]);
  EXPECT_EQ(&product->b.product_temperature, &product->temperature);
  EXPECT_EQ(product->cap_cd.getPath(), "/sw63/gpio/cap_cd");
  EXPECT_EQ(product->cap_cd.offset.value.get(), 0x44E10878);
  EXPECT_EQ(product->cap_cd.index.value.get(), 60);
  EXPECT_EQ(product->sig_ab.getLabel(), "Signal off A");
  EXPECT_EQ(&product->b.capacitor_line, &product->cap_cd);
  EXPECT_EQ(&product->b.hv_enable_line, &product->hv_enable_cd);
  EXPECT_EQ(product->b.color.get(), "red");
  EXPECT_EQ(product->a.getLabel(), "A");
  EXPECT_TRUE(product->a.hidden.get());
  EXPECT_EQ(product->temperature.format.get(), ".2f");

  EXPECT_EQ(product->a.block.load(), ram + 228);
  EXPECT_EQ(product->a.converter_1.block.load(), ram + 228);
  EXPECT_EQ(product->a.converter_2.block.load(), ram + 292);
  EXPECT_EQ(product->b.block.load(), ram + 408);
  EXPECT_EQ(product->b.converter_1.block.load(), ram + 408);
  EXPECT_EQ(product->b.converter_2.block.load(), ram + 472);
}

TEST_F(SW63Test, WithoutSharedRamTheChannelsStayUnbound) {
  product = std::make_unique<SW63>(named(&root, "sw63"));
  product->bindSharedMemory();  // before the board maps its PRU
  EXPECT_EQ(product->a.block.load(), nullptr);
  EXPECT_EQ(product->b.converter_2.block.load(), nullptr);
}

}  // namespace
