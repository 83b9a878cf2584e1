#pragma once
// The one rule by which every getter of the plan and its item views reads an
// attribute: one call of the library's accessor at value position 0; when the
// library reports a failure (any attribute of an empty item, a value that is
// missing or does not convert) the condition is logged and the type's neutral
// value answered. Nothing throws and nothing is cached: each call asks the
// information object again.

#include <string>
#include <utility>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"
#include "dcmtk/ofstd/ofstring.h"
#include "dcmtk/ofstd/oftypes.h"
#include "dcmtk/ofstd/ofvector.h"

namespace dicom::access {

// Logs "Error: Cannot access item data " and the condition text in quotes.
void reportFailure(const OFCondition& condition);

// `get(value)` calls one accessor with a value of the library's type Raw and
// returns its condition; `convert` turns a value read into the answer, whose
// value-initialised form is the neutral one.
template <class Raw, class Get, class Convert>
auto read(Get&& get, Convert convert) -> decltype(convert(std::declval<const Raw&>())) {
  Raw value{};
  const OFCondition condition = std::forward<Get>(get)(value);
  if (condition.bad()) {
    reportFailure(condition);
    return {};
  }
  return convert(value);
}

template <class Get>
std::string text(Get&& get) {
  return read<OFString>(std::forward<Get>(get), [](const OFString& v) { return std::string(v.c_str(), v.length()); });
}

template <class Get>
int integer(Get&& get) {
  return read<Sint32>(std::forward<Get>(get), [](Sint32 v) { return static_cast<int>(v); });
}

template <class Get>
double decimal(Get&& get) {
  return read<Float64>(std::forward<Get>(get), [](Float64 v) { return static_cast<double>(v); });
}

// A single-precision value, widened exactly.
template <class Get>
double single(Get&& get) {
  return read<Float32>(std::forward<Get>(get), [](Float32 v) { return static_cast<double>(v); });
}

// Every value of a multi-valued decimal attribute, in order.
template <class Get>
std::vector<double> decimals(Get&& get) {
  return read<OFVector<Float64>>(std::forward<Get>(get),
                                 [](const OFVector<Float64>& v) { return std::vector<double>(v.begin(), v.end()); });
}

// Visits every item of a library sequence with a copy of the visitor; the
// count is read again before each step. An empty visitor with an item to
// visit throws std::bad_function_call.
template <class View, class Sequence, class Visitor>
void forEach(const Sequence& sequence, Visitor visitor) {
  for (std::size_t i = 0; i < sequence.getNumberOfItems(); ++i) visitor(View(sequence.getItem(i)));
}

}  // namespace dicom::access
