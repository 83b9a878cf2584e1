/*
 * Checks the hex helper and the SHA-256 functions for texts and files against fixed digests.
 */
#include "std/sha256.h"

#include <gtest/gtest.h>

#include "std/filesystem.h"
#include "support/DeviceRoot.h"

namespace {

TEST(Sha256, KnownDigests) {
  // text is a std::string because one case holds a NUL: "a\0b" has to be hashed as three bytes,
  // not cut after the a.
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.text), c.digest) << c.text;
}

TEST(Sha256, FileDigests) {
  test::DeviceRoot root;
  std::string empty = root.write("/root/empty", "");
  std::string abc = root.write("/root/abc", "abc");
  EXPECT_EQ(sha256_file_hex(empty), sha256_hex(""));
  EXPECT_EQ(sha256_file_hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that cannot be read gives "", which differs from the 64-digit digest of an empty file.
  EXPECT_EQ(sha256_file_hex(root.path("/root/missing")), "");
}

TEST(Sha256, HexEncode) {
  const unsigned char bytes[] = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(hex_encode(bytes, 4), "007f80ff");
  EXPECT_EQ(hex_encode(bytes, 0), "");
  // Bytes above 0x7f also arrive as plain char, where sign extension would spoil the digits.
  EXPECT_EQ(hex_encode("\xab\xcd", 2), "abcd");
}

}  // namespace
