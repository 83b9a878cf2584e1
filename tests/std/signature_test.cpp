// Detached signatures: only the exact file, signed by the holder of the
// provisioned key, verifies.

#include "std/signature.h"

#include <gtest/gtest.h>

#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SigningKey.h"

namespace {

// The parameter names the key type, and each run gets a device root of its own.
class SignatureTest : public ::testing::TestWithParam<const char*> {
 protected:
  test::DeviceRoot device;
};

TEST_P(SignatureTest, OnlyTheSignedFileWithTheRightKeyVerifies) {
  // Both keys have the same type, so the refusal of the other signature below comes from the key
  // and not from a mismatch of algorithms.
  test::SigningKey key(GetParam());
  test::SigningKey other(GetParam());
  const std::string content = "firmware image\n" + std::string(100000, '\x5a');
  const std::string file = device.write("/root/file.bin", content);
  const std::string pem = device.write("/root/config/key.pem", key.publicPem());
  const std::string sig = device.write("/root/file.bin.sig", key.sign(content));
  EXPECT_TRUE(signature::verify_file(file, sig, pem));

  // Capturing starts after the successful call, so the count at the end covers the refusals alone.
  test::CapturedOutput output;
  // Another key's signature, a changed byte, a missing signature or key.
  device.write("/root/other.sig", other.sign(content));
  EXPECT_FALSE(signature::verify_file(file, device.path("/root/other.sig"), pem));
  std::string changed = content;
  // Flips one bit, turning the last letter of "firmware" from e to d; the length stays the same.
  changed[7] ^= 1;
  device.write("/root/changed.bin", changed);
  EXPECT_FALSE(signature::verify_file(device.path("/root/changed.bin"), sig, pem));
  EXPECT_FALSE(signature::verify_file(file, device.path("/root/none.sig"), pem));
  EXPECT_FALSE(signature::verify_file(file, sig, device.path("/root/config/none.pem")));
  device.write("/root/config/junk.pem", "not a key");
  EXPECT_FALSE(signature::verify_file(file, sig, device.path("/root/config/junk.pem")));
  for (const std::string& line : output.messages()) EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
  // Five calls were refused, and together they leave five messages.
  EXPECT_EQ(output.messages().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, SignatureTest, ::testing::Values("ED25519", "RSA", "EC"));

}  // namespace
