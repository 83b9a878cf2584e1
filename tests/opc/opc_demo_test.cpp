// The OPC UA read demonstration (config/opc.xml) run by the real program
// against the test peer on 127.0.0.1:4840, the standard port that the node
// reads from: the tests that use it hold one lock across test processes.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "opc/OpcPeer.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"

namespace {

unsigned short opc_demo_web_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The shipped demonstration on a web port of the test's.
std::string opc_demo_config() {
  std::string text = filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/config/opc.xml");
  const std::string shipped = "<port value=\"8080\"/>";
  const std::size_t at = text.find(shipped);
  if (at != std::string::npos)
    text.replace(at, shipped.size(), "<port value=\"" + std::to_string(opc_demo_web_port()) + "\"/>");
  return text;
}

struct DemoRun {
  std::string out;
  std::vector<std::string> messages;
  bool initialized = false;
};

// Runs the program on the demonstration until it has started, then stops it.
DemoRun run_demo() {
  test::DeviceRoot device;
  device.write("/root/config/system.xml", opc_demo_config());
  device.write("/sim/machine.json", filesystem::read_file(std::string(QVA_SOURCE_DIR) + "/config/opc.machine.json"));
  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir(), "",
                         {"EPICS_CAS_SERVER_PORT=" + std::to_string(opc_demo_web_port())});
  DemoRun run;
  run.initialized = qva.waitForOutput("System Initialized", 60000);
  qva.signal(SIGTERM);
  qva.wait();
  run.out = qva.out();
  run.messages = qva.messages();
  return run;
}

bool mentions_opc(const std::vector<std::string>& messages) {
  for (const auto& message : messages)
    if (message.find("OPC") != std::string::npos || message.find("opc") != std::string::npos ||
        message.find("the.answer") != std::string::npos)
      return true;
  return false;
}

TEST(OpcDemo, PrintsTheAnswerOfTheServerOnceAndStartsOn) {
  test::StandardPortLock lock;
  test::OpcPeer peer(4840);
  ASSERT_TRUE(peer.listening()) << peer.out();
  const DemoRun run = run_demo();
  ASSERT_TRUE(run.initialized) << run.out;
  EXPECT_EQ(test::count_of(run.out, "the value is: 42\n"), 1) << run.out;
  const std::size_t at = run.out.find("the value is: 42\n");
  ASSERT_NE(at, std::string::npos);
  // The log frames its lines with a carriage return in front.
  EXPECT_TRUE(at == 0 || run.out[at - 1] == '\n' || run.out[at - 1] == '\r') << "a line of its own";
  EXPECT_LT(run.out.find("the value is: 42"), run.out.find("System Initialized"));
  EXPECT_FALSE(mentions_opc(run.messages)) << run.out;
  EXPECT_TRUE(peer.waitFor("session closed")) << "the client closes its session";
}

TEST(OpcDemo, PrintsNothingWithoutAServerOrWithAnotherType) {
  test::StandardPortLock lock;
  {
    const DemoRun run = run_demo();
    ASSERT_TRUE(run.initialized) << run.out;
    EXPECT_EQ(run.out.find("the value is"), std::string::npos) << run.out;
    EXPECT_FALSE(mentions_opc(run.messages)) << run.out;
  }
  for (const char* kind : {"double", "array"}) {
    SCOPED_TRACE(kind);
    test::OpcPeer peer(4840, kind);
    ASSERT_TRUE(peer.listening()) << peer.out();
    const DemoRun run = run_demo();
    ASSERT_TRUE(run.initialized) << run.out;
    EXPECT_EQ(run.out.find("the value is"), std::string::npos) << run.out;
    EXPECT_FALSE(mentions_opc(run.messages)) << run.out;
    EXPECT_TRUE(peer.waitFor("session activated")) << "the demonstration did connect";
  }
}

}  // namespace
