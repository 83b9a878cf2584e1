#pragma once
// The registry of unit symbols that IOs name in their units attribute, and the
// conversions between them. Every unit converts to and from its base unit; a
// conversion between two units goes through the base and is composed once per
// pair, then cached for the life of the process. Unregistered symbols convert
// unchanged, so a configuration with an unknown unit still runs.

#include <cstddef>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "std/StringView.h"

namespace unit_table {

using Converter = std::function<double(const double&)>;

// Returns its argument: the converter of every unregistered unit.
extern const Converter identity;

// Symbols hash by their bytes; views and strings find the same entry.
struct SymbolHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view symbol) const noexcept;
};

struct Unit {
  // A linear unit: factor is the number of these units in one base unit.
  Unit(std::string symbol, std::string base, double factor);
  // A unit with its own pair of functions (the temperature scales).
  Unit(std::string symbol, std::string base, Converter to_base, Converter from_base);

  // The composed converter from this unit to the unit `to`, made on first use.
  const Converter& converterTo(StringView to, const Unit* target);

  std::string symbol;
  std::string base;
  Converter to_base;
  Converter from_base;
  // Entries are added and never removed or replaced, so a returned reference
  // stays valid; the lock lets several threads fill the cache at once.
  std::unordered_map<std::string, Converter, SymbolHash, std::equal_to<>> converters;
  mutable std::shared_mutex converters_mutex;
};

class UnitMap {
 public:
  // Builds the registry: SI base and derived units with the 22 prefixes,
  // pressure units, the gauss and the temperature scales.
  UnitMap();

  // The converter from `from` to `to`; identity when `from` is unregistered,
  // and into the base of `from` when `to` is unregistered. The reference lives
  // as long as the process.
  const Converter& get_converter(StringView from, StringView to);

  const Unit* find(StringView symbol) const;
  std::size_t size() const { return units_.size(); }

  // A linear unit; a symbol already present keeps its first entry.
  void add(StringView prefix, StringView symbol, StringView base, double factor);
  // The unit and its forms with each of the 22 prefixes.
  void add_prefixed(StringView symbol, StringView base, double factor);
  void add(StringView symbol, StringView base, Converter to_base, Converter from_base);

 private:
  Unit* lookup(StringView symbol);

  std::unordered_map<std::string, Unit, SymbolHash, std::equal_to<>> units_;
};

// The process-wide registry, built before main runs.
UnitMap& units();

// The base symbol of a registered unit (a view into the registry), else the
// symbol itself.
StringView base_unit(StringView symbol);

// The cached converter between two symbols (UnitMap::get_converter).
const Converter& converter(StringView from, StringView to);

// value in `from` converted to `to`.
double convert(StringView from, StringView to, const double& value);

// The same between the units of two IOs, where an empty symbol on either side
// means "no units": the value unchanged, rather than a conversion into the
// base of the other side.
double convert_between_units(StringView from, StringView to, const double& value);

// The converter from the base unit of `symbol` to `symbol` itself.
const Converter& from_base_converter(StringView symbol);

}  // namespace unit_table
