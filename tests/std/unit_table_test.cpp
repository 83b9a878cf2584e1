/*
 * Checks the table of units: which symbols it knows, how values convert and how converters are
 * cached. A conversion looks up the source unit, takes its converter for the target symbol, built
 * on first use, and applies it. The registry is shared by the tests of one process, so the cache
 * tests depend on which pairs were asked for earlier.
 */
#include "std/unit_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using unit_table::base_unit;
using unit_table::convert;

// 33 * 22 = 726 prefixed symbols and the 36 bare ones make 762, so a new unit or prefix changes
// this count.
TEST(UnitTable, RegistryHoldsEveryUnit) {
  // 36 units, 33 of them with the 22 prefixes.
  EXPECT_EQ(unit_table::units().size(), 762u);
  // Micro has three spellings here: the micro sign, the Greek letter mu and a plain u.
  for (const char* symbol : {"m", "kg", "g", "ns", "µA", "μA", "uA", "K", "°C", "°F", "mol", "kcd", "mrad", "sr", "MHz",
                             "kN", "hPa", "mtorr", "mbar", "kpsi", "atm", "MJ", "kW", "nC", "mV", "pF", "Ω", "kΩ",
                             "MOhm", "mS", "Wb", "T", "G", "kG", "mG", "GT", "H", "lm", "lx", "GBq", "Gy", "mSv",
                             "kat", "daN", "ym", "Ykat", "zs", "EHz"}) {
    EXPECT_NE(unit_table::units().find(symbol), nullptr) << symbol;
  }
  // Kelvin and the degrees take no prefix, and case matters: kg is known, Kg and KG are not.
  for (const char* symbol : {"mK", "kK", "m°C", "k°F", "Kg", "KG", "kilogram", "", "mm2"}) {
    EXPECT_EQ(unit_table::units().find(symbol), nullptr) << symbol;
  }
}

// Dimensions are not compared: km to ms gives 1 / 0.001 * 1000 = 1000000. An unknown source leaves
// the value alone, while an unknown target leaves it in the source's base unit, so 3 mV become
// 0.003.
TEST(UnitTable, Conversions) {
  struct Case {
    const char* from;
    const char* to;
    double value;
    double expected;
  } cases[] = {
      {"km", "m", 1, 1000},        {"m", "km", 1500, 1.5},      {"mA", "uA", 1, 1000},
      {"mA", "µA", 1, 1000},       {"mA", "μA", 1, 1000},       {"µA", "μA", 5, 5},
      {"km", "ms", 1, 1000000},    {"°C", "°F", 100, 212},      {"K", "°C", 0, -273.15},
      {"°F", "K", 32, 273.15},     {"°F", "°C", -40, -40},      {"kG", "T", 1, 0.1},
      {"G", "mT", 1, 0.1},         {"bar", "Pa", 1, 100000},    {"mbar", "Pa", 1, 100},
      {"atm", "torr", 1, 760},     {"psi", "kPa", 1, 6.89476},  {"kg", "g", 2.5, 2500},
      {"nA", "pA", 1, 1000},       {"ms", "ns", 1, 1000000},    {"daN", "N", 1, 10},
      {"hPa", "mbar", 1013, 1013}, {"kΩ", "Ω", 4.7, 4700},      {"MOhm", "Ohm", 1, 1e6},
      {"furlong", "parsec", 3, 3}, {"furlong", "m", 3, 3},      {"V", "furlong", 3, 3},
      {"mV", "furlong", 3, 0.003}, {"", "", 7, 7},
  };
  for (const auto& c : cases) {
    // The tolerance is relative above 1 and absolute below: 2.12e-7 for 212, but 1e-9 for 0.003.
    EXPECT_NEAR(convert(c.from, c.to, c.value), c.expected, 1e-9 * std::max(1.0, std::abs(c.expected)))
        << c.value << " " << c.from << " -> " << c.to;
  }
  // Linear units divide by the source factor, then multiply by the target's.
  EXPECT_EQ(convert("km", "m", 1), 1 / 0.001 * 1);
  EXPECT_EQ(convert("mV", "V", 1500), 1500 / 1000.0);
}

TEST(UnitTable, BaseUnits) {
  struct Case {
    const char* symbol;
    const char* base;
  } cases[] = {{"mV", "V"}, {"kG", "T"}, {"°F", "K"}, {"°C", "K"}, {"kg", "g"}, {"mbar", "Pa"}, {"torr", "Pa"},
               {"kΩ", "Ω"}, {"Ohm", "Ohm"}, {"", ""}, {"furlong", "furlong"}, {"mK", "mK"}};
  for (const auto& c : cases) EXPECT_EQ(base_unit(c.symbol).str(), c.base) << c.symbol;

  // A registered unit's base is a view into the registry, valid for the process.
  std::string symbol = "kV";
  StringView base = base_unit(symbol);
  // Overwriting the argument exposes a view into it, which would now read "x".
  symbol.assign("xx");
  EXPECT_EQ(base.str(), "V");
}

TEST(UnitTable, ConvertersAreCachedPerPair) {
  // The zero count for kA to mA below holds as long as nothing earlier in the process asked for
  // that pair.
  auto& registry = unit_table::units();
  const auto& first = registry.get_converter("mA", "A");
  const auto& second = unit_table::converter("mA", "A");
  EXPECT_EQ(&first, &second);
  EXPECT_DOUBLE_EQ(first(250), 0.25);
  EXPECT_EQ(registry.find("mA")->converters.count("A"), 1u);

  // The other direction fills the other unit's cache.
  EXPECT_EQ(registry.find("kA")->converters.count("mA"), 0u);
  registry.get_converter("kA", "mA");
  EXPECT_EQ(registry.find("kA")->converters.count("mA"), 1u);

  // Unregistered sources all share the identity.
  EXPECT_EQ(&registry.get_converter("furlong", "m"), &unit_table::identity);

  // From the base: cached in the base unit under the target symbol.
  const auto& to_milli = unit_table::from_base_converter("mPa");
  EXPECT_DOUBLE_EQ(to_milli(2), 2000);
  EXPECT_EQ(&to_milli, &registry.get_converter("Pa", "mPa"));

  // A copy of a converter works without the registry.
  unit_table::Converter held = registry.get_converter("MHz", "kHz");
  EXPECT_DOUBLE_EQ(held(1.5), 1500);
}

TEST(UnitTable, FirstUsesFromManyThreads) {
  std::vector<std::string> targets;
  for (const char* prefix : {"", "k", "m", "u", "n", "p", "M", "G"}) targets.push_back(std::string(prefix) + "Sv");
  std::vector<std::thread> threads;
  // Sized before the threads start; each thread then fills its own element, so no lock is needed.
  std::vector<std::vector<const unit_table::Converter*>> seen(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& target : targets) {
          const auto& c = unit_table::converter("cSv", target);
          if (round == 0) seen[t].push_back(&c);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Equal addresses show that racing first uses end up with one converter per pair, which stays in
  // place while other targets are added.
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_DOUBLE_EQ(unit_table::convert("cSv", "mSv", 1), 10);
}

}  // namespace
