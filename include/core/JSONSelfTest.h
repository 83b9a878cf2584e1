#pragma once
// The value-conversion self-test of the IO server's "json_test": a fixed
// table of cases of the JSON conversions that every value travels through
// (IO files, live data, stores). The table is their contract: each case is
// run through Test::expect in order, and the first that does not hold fails
// the test with its label, the JSON texts of what was found and what was
// expected, its statement and its line; later cases are not evaluated.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "std/StringView.h"

class Test;

class JSONSelfTest {
 public:
  // The conversions under test: x2x's JSON writer and reader. A check of the
  // test itself overrides one of them with a faulty one.
  class Conversions {
   public:
    virtual ~Conversions() = default;
#define QVA_JSON_SELF_TEST_TYPES(X)                                                                      \
  X(bool) X(std::uint8_t) X(std::int8_t) X(std::uint16_t) X(std::int16_t) X(std::uint32_t) X(std::int32_t) \
      X(std::uint64_t) X(std::int64_t) X(float) X(double) X(std::string) X(std::vector<bool>)            \
          X(std::vector<double>) X(std::vector<std::string>) X(std::vector<std::vector<std::string>>)
#define QVA_JSON_SELF_TEST_DECLARE(T)                             \
  virtual void toJSON(const T& value, std::string& out) const;   \
  virtual void fromJSON(StringView text, T& value) const;
    QVA_JSON_SELF_TEST_TYPES(QVA_JSON_SELF_TEST_DECLARE)
#undef QVA_JSON_SELF_TEST_DECLARE
  };

  struct Case {
    const char* label;
    const char* statement;
    std::uint32_t line;
    // Whether the case holds; the JSON texts of the found and the expected
    // value go into the two strings.
    std::function<bool(const Conversions&, std::string& actual, std::string& expected)> check;
  };

  // The source the cases are reported from.
  static constexpr const char* kSourceFile = "src/core/io_server";

  static const std::vector<Case>& cases();
  // Runs every case in order through the test's expectations.
  static void run(Test& test, const Conversions& conversions);
  static void run(Test& test);
};
