#include "std/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base64::Alphabet;

TEST(Base64, BothAlphabetsRoundTrip) {
  const struct {
    std::string data;
    const char* standard;
    const char* url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\x01", 2), "AAE=", "AAE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.data), c.standard);
    EXPECT_EQ(base64::encode(c.data, Alphabet::Url), c.url);
    std::string out = "stale";
    EXPECT_TRUE(base64::decode(c.standard, out)) << c.standard;
    EXPECT_EQ(out, c.data);
    EXPECT_TRUE(base64::decode(c.url, out, Alphabet::Url)) << c.url;
    EXPECT_EQ(out, c.data);
  }
}

TEST(Base64, RefusesWhatNoEncoderMakes) {
  const struct {
    const char* text;
    Alphabet alphabet;
  } cases[] = {
      {"Zg", Alphabet::Standard},      // unpadded
      {"Zg==", Alphabet::Url},         // padded
      {"-_-_", Alphabet::Standard},    // the other alphabet
      {"+/+/", Alphabet::Url},
      {"Z", Alphabet::Url},            // six bits make no byte
      {"Zh", Alphabet::Url},           // bits set past the last byte
      {"Zm9v\n", Alphabet::Url},
      {"Z===", Alphabet::Standard},
      {"Zg=A", Alphabet::Standard},
      {"Zm 9", Alphabet::Standard},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_FALSE(base64::decode(c.text, out, c.alphabet)) << c.text;
  }
}

}  // namespace
