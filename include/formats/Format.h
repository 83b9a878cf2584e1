#pragma once
// The value-type visitor of the object model: a vertex hands its values to an
// external representation through `put` and takes them back through `get`,
// without knowing the representation. A field's visitGet calls the put of its
// type once; a node's visitGet calls memberName and the child's visitGet for
// every child but unset fields, then endMembers once. A field's visitSet calls
// the get of its type with a variable that is not preset, so a format used for
// reading writes the variable in every get it answers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Vertex;

class Format {
 public:
  Format() = default;
  virtual ~Format() = default;

  // Lets the vertex visit this format (visitGet).
  virtual Format& fillFromVertex(const Vertex& vertex);
  // Lets the vertex take its values from this format (visitSet), when given.
  virtual Vertex* flushToVertex(Vertex* vertex);

  virtual void put(const char* value) = 0;
  virtual void put(const std::string& value) = 0;
  virtual void put(const bool& value) = 0;
  virtual void put(const std::int8_t& value) = 0;
  virtual void put(const std::uint8_t& value) = 0;
  virtual void put(const std::int16_t& value) = 0;
  virtual void put(const std::uint16_t& value) = 0;
  virtual void put(const std::int32_t& value) = 0;
  virtual void put(const std::uint32_t& value) = 0;
  virtual void put(const long long& value) = 0;
  virtual void put(const unsigned long long& value) = 0;
  virtual void put(const float& value) = 0;
  virtual void put(const double& value) = 0;
  virtual void put() = 0;
  virtual void put(const std::vector<std::string>& value) = 0;
  virtual void put(const std::vector<bool>& value) = 0;
  virtual void put(const std::vector<std::int8_t>& value) = 0;
  virtual void put(const std::vector<std::uint8_t>& value) = 0;
  virtual void put(const std::vector<std::int16_t>& value) = 0;
  virtual void put(const std::vector<std::uint16_t>& value) = 0;
  virtual void put(const std::vector<std::int32_t>& value) = 0;
  virtual void put(const std::vector<std::uint32_t>& value) = 0;
  virtual void put(const std::vector<long long>& value) = 0;
  virtual void put(const std::vector<unsigned long long>& value) = 0;
  virtual void put(const std::vector<float>& value) = 0;
  virtual void put(const std::vector<double>& value) = 0;

  // Defaults leave the variable as it is.
  virtual void get(const char*& value);
  virtual void get(std::string& value);
  virtual void get(bool& value);
  virtual void get(std::int8_t& value);
  virtual void get(std::uint8_t& value);
  virtual void get(std::int16_t& value);
  virtual void get(std::uint16_t& value);
  virtual void get(std::int32_t& value);
  virtual void get(std::uint32_t& value);
  virtual void get(long long& value);
  virtual void get(unsigned long long& value);
  virtual void get(float& value);
  virtual void get(double& value);
  virtual void get();
  virtual void get(std::vector<std::string>& value);
  virtual void get(std::vector<bool>& value);
  virtual void get(std::vector<std::int8_t>& value);
  virtual void get(std::vector<std::uint8_t>& value);
  virtual void get(std::vector<std::int16_t>& value);
  virtual void get(std::vector<std::uint16_t>& value);
  virtual void get(std::vector<std::int32_t>& value);
  virtual void get(std::vector<std::uint32_t>& value);
  virtual void get(std::vector<long long>& value);
  virtual void get(std::vector<unsigned long long>& value);
  virtual void get(std::vector<float>& value);
  virtual void get(std::vector<double>& value);

  // The string forms pass the characters on to the character-string forms, so
  // a subclass overrides only those.
  virtual void structureName(const char* name);
  virtual void structureName(const std::string& name);
  virtual void memberName(const char* name);
  virtual void memberName(const std::string& name);
  virtual void endMembers();

  virtual void parse(const std::string& text);
  virtual void print(std::string& out);
  // The length of what print appends to an empty string.
  virtual std::size_t size();

  virtual std::shared_ptr<Format> clone() const = 0;
};

// Answers how many elements a value has and whether it is a list: put one
// value (a field's visitGet), then read `count` and `isArray`.
class FormatBounds : public Format {
 public:
  FormatBounds() = default;

  std::uint32_t count = 0;
  std::uint32_t isArray = 0;

  using Format::put;
  void put(const char*) override { scalar(); }
  void put(const std::string&) override { scalar(); }
  void put(const bool&) override { scalar(); }
  void put(const std::int8_t&) override { scalar(); }
  void put(const std::uint8_t&) override { scalar(); }
  void put(const std::int16_t&) override { scalar(); }
  void put(const std::uint16_t&) override { scalar(); }
  void put(const std::int32_t&) override { scalar(); }
  void put(const std::uint32_t&) override { scalar(); }
  void put(const long long&) override { scalar(); }
  void put(const unsigned long long&) override { scalar(); }
  void put(const float&) override { scalar(); }
  void put(const double&) override { scalar(); }
  void put() override { scalar(); }
  void put(const std::vector<std::string>& v) override { array(v.size()); }
  void put(const std::vector<bool>& v) override { array(v.size()); }
  void put(const std::vector<std::int8_t>& v) override { array(v.size()); }
  void put(const std::vector<std::uint8_t>& v) override { array(v.size()); }
  void put(const std::vector<std::int16_t>& v) override { array(v.size()); }
  void put(const std::vector<std::uint16_t>& v) override { array(v.size()); }
  void put(const std::vector<std::int32_t>& v) override { array(v.size()); }
  void put(const std::vector<std::uint32_t>& v) override { array(v.size()); }
  void put(const std::vector<long long>& v) override { array(v.size()); }
  void put(const std::vector<unsigned long long>& v) override { array(v.size()); }
  void put(const std::vector<float>& v) override { array(v.size()); }
  void put(const std::vector<double>& v) override { array(v.size()); }

  std::shared_ptr<Format> clone() const override { return std::make_shared<FormatBounds>(); }

 private:
  void scalar() {
    count = 1;
    isArray = 0;
  }
  void array(std::size_t n) {
    count = static_cast<std::uint32_t>(n);
    isArray = 1;
  }
};
