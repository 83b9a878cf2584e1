// The OPC UA client of our own against the test peer on 127.0.0.1: messages
// larger than a chunk both ways, the renewal of the secure channel's token,
// the endpoint URLs it refuses, and the demonstration node's registration.

#include "opc/ua/Client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "opc/ua/Binary.h"
#include "opc/OpcPeer.h"
#include "std/xtime.h"
#include "test/TestOPC.h"

namespace {

using namespace std::chrono_literals;

// Every message of the client, of all levels.
struct UaClientLog {
  // Held by both write and count, so a message logged on another thread can't change the vector
  // while a test searches it.
  std::mutex mutex;
  std::vector<std::string> lines;
  // Static so that it fits the configuration's plain function pointer; the log it belongs to comes
  // back through context.
  static void write(void* context, opcua::LogLevel, const char* format, va_list args) {
    char buffer[1024];
    // A message longer than 1023 characters is cut here, so a count on text beyond that point
    // would miss it.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    auto* self = static_cast<UaClientLog*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lines.emplace_back(buffer);
  }
  // Counts the lines that contain the part, not its occurrences: a line with it twice adds one.
  int count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    int found = 0;
    for (const auto& line : lines) found += line.find(part) != std::string::npos;
    return found;
  }
};

// The configuration keeps the address of the log, so the log must outlive the client. The tests
// declare it before the client, which is therefore destroyed first.
opcua::ClientConfig ua_config(UaClientLog& log) {
  opcua::ClientConfig config;
  opcua::set_default_config(config);
  config.logger = &UaClientLog::write;
  config.logContext = &log;
  return config;
}

TEST(UaClient, MessagesLargerThanAChunkGoBothWays) {
  test::OpcPeer peer;
  ASSERT_TRUE(peer.listening()) << peer.out();
  UaClientLog log;
  opcua::Client client(ua_config(log));
  ASSERT_EQ(opcua::status_name(client.connect(peer.url())), "Good");
  opcua::Variant value;
  ASSERT_EQ(opcua::status_name(client.readValue(opcua::NodeId::stringId(2, "long_string"), value)), "Good");
  ASSERT_EQ(value.type(), opcua::Type::String);
  ASSERT_EQ(value.text.size(), 200000u);
  // The last ten of the 200000 characters, so the tail is checked as well as the length.
  EXPECT_EQ(value.text.substr(199990), "0123456789");

  std::string sent(150000, 'q');
  // Marks break the run of equal letters, so that a lost or misplaced piece shows in the
  // comparison: position 0 gets 'a', 997 gets 'j' (997 % 26 is 9) and 1994 gets 's'.
  for (std::size_t i = 0; i < sent.size(); i += 997) sent[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(opcua::status_name(client.writeValue(opcua::NodeId::stringId(2, "string"), opcua::Variant::string(sent))),
            "Good");
  ASSERT_EQ(opcua::status_name(client.readValue(opcua::NodeId::stringId(2, "string"), value)), "Good");
  EXPECT_EQ(value.text, sent);
}

TEST(UaClient, TheSecureChannelIsRenewedBeforeItsTokenExpires) {
  test::OpcPeer peer;
  ASSERT_TRUE(peer.listening()) << peer.out();
  UaClientLog log;
  opcua::ClientConfig config = ua_config(log);
  // Short enough for several renewals to fall within the 30 s limit below.
  config.secureChannelLifetimeMs = 1200;
  opcua::Client client(config);
  ASSERT_EQ(opcua::status_name(client.connect(peer.url())), "Good");
  opcua::Variant value;
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Reading goes on across the renewals, so a change of token that broke a request would fail
  // here. The second renewal shows that a renewed token is itself renewed in time.
  while (log.count("renewed") < 2 && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(opcua::status_name(client.readValue(opcua::NodeId::stringId(2, "int32"), value)), "Good");
    EXPECT_EQ(value.i, -123456);
    std::this_thread::sleep_for(100ms);
  }
  // The loop also ends at its deadline, and then this check is the one that fails.
  EXPECT_GE(log.count("renewed"), 2);
  EXPECT_EQ(opcua::status_name(client.connectStatus()), "Good");
}

TEST(UaClient, RefusesEndpointsItCannotReachAndNamesItsStatusCodes) {
  UaClientLog log;
  opcua::Client client(ua_config(log));
  // In turn a foreign scheme, no host at all, a port that is not a number and a port without a
  // host.
  for (const char* url : {"http://127.0.0.1:4840", "opc.tcp://", "opc.tcp://127.0.0.1:port", "opc.tcp://:4840"})
    EXPECT_EQ(opcua::status_name(client.connect(url)), "BadTcpEndpointUrlInvalid") << url;
  // This URL is well formed, so the failure comes from the connection and carries another status
  // than the refused URLs.
  const int port = test::free_loopback_port();
  EXPECT_EQ(opcua::status_name(client.connect("opc.tcp://127.0.0.1:" + std::to_string(port) + "/")),
            "BadConnectionClosed");
  EXPECT_FALSE(client.secureChannelOpen());
  EXPECT_FALSE(client.sessionActivated());
  opcua::Variant value;
  EXPECT_EQ(opcua::status_name(client.readValue(opcua::NodeId::stringId(2, "int32"), value)), "BadConnectionClosed");
  EXPECT_EQ(opcua::status_name(0x80890000), "BadConfigurationError");
  EXPECT_EQ(opcua::status_name(0x800A0000), "BadTimeout");
  EXPECT_EQ(opcua::status_name(0x80110000), "BadDataTypeIdUnknown");
  // The mask clears the low 16 bits, leaving 0x80120000, the part that holds the code itself.
  EXPECT_EQ(opcua::status_name(0x80123456u & 0xFFFF0000u), "BadCertificateInvalid");
  EXPECT_EQ(opcua::status_name(0x80FF0000), "Unknown StatusCode 0x80FF0000");
}

// A diagnostic info nests through one bit of each level's mask: read up to
// the bound, refused beyond it however deep it goes, without recursion.
TEST(UaDecoder, ADiagnosticInfoNestsUpToItsBound) {
  const std::size_t bound = opcua::Decoder::kMaxDiagnosticDepth;
  const struct {
    std::size_t levels;
    bool read;
  } cases[] = {{1, true}, {bound, true}, {bound + 1, false}, {10'000'000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    // Each level but the last carries an inner one, and the first a symbolic id.
    std::string bytes("\x41\x07\x00\x00\x00", 5);
    // For three levels the bytes become 41 07 00 00 00 40 40: the first mask with its four-byte
    // id, then one mask for each further level.
    bytes += std::string(c.levels - 1, '\x40');
    // The innermost mask announces nothing more, which ends the chain. With a single level the
    // last byte belongs to the id and must stay; the first mask then loses its inner bit instead,
    // 0x41 becoming 0x01.
    bytes.back() = c.levels == 1 ? bytes.back() : '\x00';
    if (c.levels == 1) bytes[0] = '\x01';
    bytes += "rest";
    opcua::Decoder d(bytes);
    if (c.read) {
      d.skipDiagnosticInfo();
      // Exactly the four bytes of "rest" are left, so the skip neither stopped early nor read past
      // the end.
      EXPECT_EQ(d.remaining(), 4u);
    } else {
      EXPECT_THROW(d.skipDiagnosticInfo(), opcua::DecodeError);
    }
  }
}

TEST(TestOpcNode, RegisteredUnderBothNamesWithItsOwnLabel) {
  test::StandardPortLock lock;  // its start reads from the standard port
  xtime::now(xtime::cached_ns);   // fields stamped by the clock count as set
  for (const char* name : {"testopc", "TestOPC"}) {
    // The label given here differs from the expected one, so the check below shows that the node's
    // own label wins.
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "made").set("label", "Other")));
    auto* made = dynamic_cast<TestOPC*>(node.get());
    ASSERT_NE(made, nullptr) << name;
    made->init();
    EXPECT_EQ(made->getLabel(), "TestOPC") << name;
  }
}

}  // namespace
