#pragma once
// Tells which primitive type a field announces to Channel Access clients:
// let the field put its value (`Vertex::visitGet`), then read `type`.
// Doubles are announced as 32-bit floats (and delivered as 64-bit ones by
// FormatGDD), bools as unsigned 32-bit values, 64-bit integers as 32-bit
// ones, texts as strings and a value of no type as invalid.

#include "epics/gdd.h"
#include "formats/Format.h"

class FormatAIT : public Format {
 public:
  FormatAIT() = default;

  aitEnum type = aitEnumString;
  // Whether a client write reaches the field: not for vectors, text
  // pointers and values of no type, whose writes leave the field as it is.
  bool writable = true;

  using Format::put;
  void put(const char*) override { set(aitEnumString, false); }
  void put(const std::string&) override { set(aitEnumString, true); }
  void put(const bool&) override { set(aitEnumUint32, true); }
  void put(const std::int8_t&) override { set(aitEnumInt8, true); }
  void put(const std::uint8_t&) override { set(aitEnumUint8, true); }
  void put(const std::int16_t&) override { set(aitEnumInt16, true); }
  void put(const std::uint16_t&) override { set(aitEnumUint16, true); }
  void put(const std::int32_t&) override { set(aitEnumInt32, true); }
  void put(const std::uint32_t&) override { set(aitEnumUint32, true); }
  void put(const long long&) override { set(aitEnumInt32, true); }
  void put(const unsigned long long&) override { set(aitEnumUint32, true); }
  void put(const float&) override { set(aitEnumFloat32, true); }
  void put(const double&) override { set(aitEnumFloat32, true); }
  void put() override { set(aitEnumInvalid, false); }
  void put(const std::vector<std::string>&) override { set(aitEnumString, false); }
  void put(const std::vector<bool>&) override { set(aitEnumUint32, false); }
  void put(const std::vector<std::int8_t>&) override { set(aitEnumInt8, false); }
  void put(const std::vector<std::uint8_t>&) override { set(aitEnumUint8, false); }
  void put(const std::vector<std::int16_t>&) override { set(aitEnumInt16, false); }
  void put(const std::vector<std::uint16_t>&) override { set(aitEnumUint16, false); }
  void put(const std::vector<std::int32_t>&) override { set(aitEnumInt32, false); }
  void put(const std::vector<std::uint32_t>&) override { set(aitEnumUint32, false); }
  void put(const std::vector<long long>&) override { set(aitEnumInt32, false); }
  void put(const std::vector<unsigned long long>&) override { set(aitEnumUint32, false); }
  void put(const std::vector<float>&) override { set(aitEnumFloat32, false); }
  void put(const std::vector<double>&) override { set(aitEnumFloat32, false); }

  std::shared_ptr<Format> clone() const override { return std::make_shared<FormatAIT>(); }

 private:
  void set(aitEnum t, bool w) {
    type = t;
    writable = w;
  }
};
