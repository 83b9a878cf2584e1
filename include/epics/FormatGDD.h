#pragma once
// Moves a value between a field and a Channel Access value container, both
// ways. A field's put (`Vertex::visitGet`) fills the container with the type
// that clients receive; a field's get (`Vertex::visitSet`) reads the
// container, converted to the field's type. Vectors, text pointers and
// values of no type take nothing from a client; FormatAIT::writable tells
// a writer to leave such fields alone.

#include "epics/gdd.h"
#include "formats/Format.h"

class FormatGDD : public Format {
 public:
  explicit FormatGDD(gdd& value) : value_(value) {}

  // False once a get met a value it could not convert (the variable then
  // reads 0).
  bool converted() const { return converted_; }

  using Format::get;
  using Format::put;
  void put(const char* value) override;
  void put(const std::string& value) override;
  void put(const bool& value) override;
  void put(const std::int8_t& value) override;
  void put(const std::uint8_t& value) override;
  void put(const std::int16_t& value) override;
  void put(const std::uint16_t& value) override;
  void put(const std::int32_t& value) override;
  void put(const std::uint32_t& value) override;
  void put(const long long& value) override;
  void put(const unsigned long long& value) override;
  void put(const float& value) override;
  void put(const double& value) override;
  void put() override {}
  void put(const std::vector<std::string>& value) override;
  void put(const std::vector<bool>& value) override;
  void put(const std::vector<std::int8_t>& value) override;
  void put(const std::vector<std::uint8_t>& value) override;
  void put(const std::vector<std::int16_t>& value) override;
  void put(const std::vector<std::uint16_t>& value) override;
  void put(const std::vector<std::int32_t>& value) override;
  void put(const std::vector<std::uint32_t>& value) override;
  void put(const std::vector<long long>& value) override;
  void put(const std::vector<unsigned long long>& value) override;
  void put(const std::vector<float>& value) override;
  void put(const std::vector<double>& value) override;

  void get(std::string& value) override;
  void get(bool& value) override;
  void get(std::int8_t& value) override;
  void get(std::uint8_t& value) override;
  void get(std::int16_t& value) override;
  void get(std::uint16_t& value) override;
  void get(std::int32_t& value) override;
  void get(std::uint32_t& value) override;
  void get(long long& value) override;
  void get(unsigned long long& value) override;
  void get(float& value) override;
  void get(double& value) override;

  std::shared_ptr<Format> clone() const override { return nullptr; }

 private:
  template <typename Element, typename T>
  void putArray(const std::vector<T>& values);
  template <typename T>
  void scalar(T& value);

  gdd& value_;
  bool converted_ = true;
};
