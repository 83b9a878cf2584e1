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

// `get(value)` calls one accessor and returns its condition.
template <class Get>
std::string text(Get&& get) {
  OFString value;
  const OFCondition condition = std::forward<Get>(get)(value);
  if (condition.bad()) {
    reportFailure(condition);
    return {};
  }
  return std::string(value.c_str(), value.length());
}

template <class Get>
int integer(Get&& get) {
  Sint32 value = 0;
  const OFCondition condition = std::forward<Get>(get)(value);
  if (condition.bad()) {
    reportFailure(condition);
    return 0;
  }
  return static_cast<int>(value);
}

template <class Get>
double decimal(Get&& get) {
  Float64 value = 0.0;
  const OFCondition condition = std::forward<Get>(get)(value);
  if (condition.bad()) {
    reportFailure(condition);
    return 0.0;
  }
  return static_cast<double>(value);
}

// A single-precision value, widened exactly.
template <class Get>
double single(Get&& get) {
  Float32 value = 0.0f;
  const OFCondition condition = std::forward<Get>(get)(value);
  if (condition.bad()) {
    reportFailure(condition);
    return 0.0;
  }
  return static_cast<double>(value);
}

// Every value of a multi-valued decimal attribute, in order.
template <class Get>
std::vector<double> decimals(Get&& get) {
  OFVector<Float64> values;
  const OFCondition condition = std::forward<Get>(get)(values);
  if (condition.bad()) {
    reportFailure(condition);
    return {};
  }
  return std::vector<double>(values.begin(), values.end());
}

// Visits every item of a library sequence with a copy of the visitor; the
// count is read again before each step. An empty visitor with an item to
// visit throws std::bad_function_call.
template <class View, class Sequence, class Visitor>
void forEach(const Sequence& sequence, Visitor visitor) {
  for (std::size_t i = 0; i < sequence.getNumberOfItems(); ++i) visitor(View(sequence.getItem(i)));
}

}  // namespace dicom::access
