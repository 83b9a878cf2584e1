#include "std/unit_table.h"

#include <boost/functional/hash.hpp>
#include <utility>

namespace unit_table {

const Converter identity = [](const double& value) { return value; };

std::size_t SymbolHash::operator()(std::string_view symbol) const noexcept {
  return boost::hash_range(symbol.begin(), symbol.end());
}

namespace {

// The multiplier is the number of prefixed units in one unprefixed unit. Both
// micro signs (U+00B5 and U+03BC) are in use in configurations, besides "u".
const std::pair<const char*, double> kPrefixes[] = {
    {"y", 1e24},   {"z", 1e21},  {"a", 1e18},  {"f", 1e15},   {"p", 1e12},   {"n", 1e9},
    {"u", 1e6},    {"\u00B5", 1e6}, {"\u03BC", 1e6}, {"m", 1000}, {"c", 100}, {"d", 10},
    {"da", 0.1},   {"h", 0.01},  {"k", 0.001}, {"M", 1e-6},   {"G", 1e-9},   {"T", 1e-12},
    {"P", 1e-15},  {"E", 1e-18}, {"Z", 1e-21}, {"Y", 1e-24},
};

}  // namespace

Unit::Unit(std::string symbol_, std::string base_, double factor)
    : symbol(std::move(symbol_)),
      base(std::move(base_)),
      to_base([factor](const double& x) { return x / factor; }),
      from_base([factor](const double& y) { return y * factor; }) {}

Unit::Unit(std::string symbol_, std::string base_, Converter to_base_, Converter from_base_)
    : symbol(std::move(symbol_)), base(std::move(base_)), to_base(std::move(to_base_)), from_base(std::move(from_base_)) {}

const Converter& Unit::converterTo(StringView to, const Unit* target) {
  std::string_view key(to);
  {
    std::shared_lock<std::shared_mutex> lock(converters_mutex);
    auto found = converters.find(key);
    if (found != converters.end()) return found->second;
  }
  Converter into = to_base;
  Converter out_of = target ? target->from_base : identity;
  Converter composed = [into = std::move(into), out_of = std::move(out_of)](const double& x) { return out_of(into(x)); };
  std::unique_lock<std::shared_mutex> lock(converters_mutex);
  // A thread that raced us may have inserted the pair first; its entry stays.
  return converters.try_emplace(std::string(key), std::move(composed)).first->second;
}

UnitMap::UnitMap() {
  units_.max_load_factor(1.0f);
  for (const char* symbol : {"m", "g", "s", "A"}) add_prefixed(symbol, symbol, 1);

  // The temperature scales take no prefixes: "mK" is not a unit here.
  // Its own copies of the identity: the registry may be built from another
  // file's static initialisation, before `identity` itself.
  const Converter same = [](const double& value) { return value; };
  add("K", "K", same, same);
  add(
      "\u00B0C", "K", [](const double& x) { return x + 273.15; }, [](const double& y) { return y - 273.15; });
  add(
      "\u00B0F", "K", [](const double& x) { return (x + 459.67) * 0.5555555555555556; },
      [](const double& y) { return y * 1.8 - 459.67; });

  for (const char* symbol : {"mol", "cd", "rad", "sr", "Hz", "N", "Pa"}) add_prefixed(symbol, symbol, 1);
  add_prefixed("torr", "Pa", 1 / 133.322368421);
  add_prefixed("bar", "Pa", 1 / 100000.0);
  add_prefixed("psi", "Pa", 1 / 6894.76);
  add_prefixed("atm", "Pa", 1 / 101325.0);

  // "Ω" and "Ohm" are separate base units: configurations use both spellings.
  for (const char* symbol : {"J", "W", "C", "V", "F", "\u03A9", "Ohm", "S", "Wb", "T"}) add_prefixed(symbol, symbol, 1);
  add_prefixed("G", "T", 10000);  // the gauss: 1 G = 0.0001 T
  for (const char* symbol : {"H", "lm", "lx", "Bq", "Gy", "Sv", "kat"}) add_prefixed(symbol, symbol, 1);
}

void UnitMap::add(StringView prefix, StringView symbol, StringView base, double factor) {
  std::string name = prefix.str() + symbol.str();
  if (units_.find(std::string_view(name)) != units_.end()) return;
  units_.try_emplace(name, name, base.str(), factor);
}

void UnitMap::add_prefixed(StringView symbol, StringView base, double factor) {
  add("", symbol, base, factor);
  for (const auto& [prefix, multiplier] : kPrefixes) add(prefix, symbol, base, factor * multiplier);
}

void UnitMap::add(StringView symbol, StringView base, Converter to_base, Converter from_base) {
  std::string name = symbol.str();
  if (units_.find(std::string_view(name)) != units_.end()) return;
  units_.try_emplace(name, name, base.str(), std::move(to_base), std::move(from_base));
}

Unit* UnitMap::lookup(StringView symbol) {
  auto found = units_.find(std::string_view(symbol));
  return found == units_.end() ? nullptr : &found->second;
}

const Unit* UnitMap::find(StringView symbol) const {
  auto found = units_.find(std::string_view(symbol));
  return found == units_.end() ? nullptr : &found->second;
}

const Converter& UnitMap::get_converter(StringView from, StringView to) {
  Unit* source = lookup(from);
  if (!source) return identity;
  return source->converterTo(to, lookup(to));
}

UnitMap& units() {
  static UnitMap registry;
  return registry;
}

namespace {
// Built during static initialisation, before any thread but the first exists.
const bool kBuilt = (units(), true);
}  // namespace

StringView base_unit(StringView symbol) {
  const Unit* unit = units().find(symbol);
  return unit ? StringView(unit->base) : symbol;
}

const Converter& converter(StringView from, StringView to) { return units().get_converter(from, to); }

double convert(StringView from, StringView to, const double& value) {
  return units().get_converter(from, to)(value);
}

double convert_between_units(StringView from, StringView to, const double& value) {
  if (from.empty() || to.empty() || from == to) return value;
  return convert(from, to, value);
}

const Converter& from_base_converter(StringView symbol) {
  return units().get_converter(base_unit(symbol), symbol);
}

}  // namespace unit_table
