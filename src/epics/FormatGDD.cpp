/*
 * Carries values between the program's types and the gdd the format works on: put writes into it,
 * get reads from it. Most overloads pass the value straight on, while bool and 64-bit integers
 * change to a smaller or plainer integer on the way. A get that fails clears converted_ and
 * nothing here sets it again, so the flag covers all reads made through the same object.
 */
#include "epics/FormatGDD.h"

// Element is the type sent and T the type held. With long long sent as int32_t, an element of
// 4294967297 goes out as 1.
template <typename Element, typename T>
void FormatGDD::putArray(const std::vector<T>& values) {
  std::vector<Element> elements(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) elements[i] = static_cast<Element>(values[i]);
  // Every vector, one element long included, goes out with its own count: a
  // client reading a count of 0 would receive no value at all.
  value_.putArray(elements.data(), elements.size());
}

void FormatGDD::put(const char* value) { value_.put(value); }
void FormatGDD::put(const std::string& value) { value_.put(value); }
// A single bool goes out as a 32-bit 1 or 0, while the elements of a bool vector are 8-bit.
void FormatGDD::put(const bool& value) { value_.put(std::int32_t(value ? 1 : 0)); }
void FormatGDD::put(const std::int8_t& value) { value_.put(value); }
void FormatGDD::put(const std::uint8_t& value) { value_.put(value); }
void FormatGDD::put(const std::int16_t& value) { value_.put(value); }
void FormatGDD::put(const std::uint16_t& value) { value_.put(value); }
void FormatGDD::put(const std::int32_t& value) { value_.put(value); }
void FormatGDD::put(const std::uint32_t& value) { value_.put(value); }
// 64-bit integers travel as their low 32 bits.
void FormatGDD::put(const long long& value) { value_.put(static_cast<std::int32_t>(value)); }
// 4294967301 goes out as 5. In the signed overload above, 3000000000 arrives as -1294967296.
void FormatGDD::put(const unsigned long long& value) { value_.put(static_cast<std::uint32_t>(value)); }
void FormatGDD::put(const float& value) { value_.put(value); }
void FormatGDD::put(const double& value) { value_.put(value); }

void FormatGDD::put(const std::vector<std::string>& value) { value_.putArray(value.data(), value.size()); }
void FormatGDD::put(const std::vector<bool>& value) {
  // std::vector<bool> packs its bits and has no plain array to hand over, so they are spread into
  // bytes first.
  std::vector<std::uint8_t> elements(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) elements[i] = value[i] ? 1 : 0;
  value_.putArray(elements.data(), elements.size());
}
void FormatGDD::put(const std::vector<std::int8_t>& value) { putArray<std::int8_t>(value); }
void FormatGDD::put(const std::vector<std::uint8_t>& value) { putArray<std::uint8_t>(value); }
void FormatGDD::put(const std::vector<std::int16_t>& value) { putArray<std::int16_t>(value); }
void FormatGDD::put(const std::vector<std::uint16_t>& value) { putArray<std::uint16_t>(value); }
void FormatGDD::put(const std::vector<std::int32_t>& value) { putArray<std::int32_t>(value); }
void FormatGDD::put(const std::vector<std::uint32_t>& value) { putArray<std::uint32_t>(value); }
void FormatGDD::put(const std::vector<long long>& value) { putArray<std::int32_t>(value); }
void FormatGDD::put(const std::vector<unsigned long long>& value) { putArray<std::uint32_t>(value); }
void FormatGDD::put(const std::vector<float>& value) { putArray<float>(value); }
void FormatGDD::put(const std::vector<double>& value) { putArray<double>(value); }

// A failure is noted only in converted_; the caller gets no other sign that value may be
// meaningless.
template <typename T>
void FormatGDD::scalar(T& value) {
  if (!value_.get(value, 0)) converted_ = false;
}

void FormatGDD::get(std::string& value) {
  if (!gdd_to_text(value_, value)) converted_ = false;
}
void FormatGDD::get(bool& value) {
  // Read as a number, so 2 counts as true just as 1 does.
  std::uint8_t number = 0;
  scalar(number);
  value = number != 0;
}
void FormatGDD::get(std::int8_t& value) { scalar(value); }
void FormatGDD::get(std::uint8_t& value) { scalar(value); }
void FormatGDD::get(std::int16_t& value) { scalar(value); }
void FormatGDD::get(std::uint16_t& value) { scalar(value); }
void FormatGDD::get(std::int32_t& value) { scalar(value); }
void FormatGDD::get(std::uint32_t& value) { scalar(value); }
// Reads the 32 bits that put sends and widens them with their sign, so -1 stays -1.
void FormatGDD::get(long long& value) {
  std::int32_t number = 0;
  scalar(number);
  value = number;
}
// Widened without a sign, so the result never exceeds 4294967295.
void FormatGDD::get(unsigned long long& value) {
  std::uint32_t number = 0;
  scalar(number);
  value = number;
}
void FormatGDD::get(float& value) { scalar(value); }
void FormatGDD::get(double& value) { scalar(value); }
