// The server's side of the protocol, spoken byte by byte: searches and
// beacons over UDP, the circuit's requests and errors, and events posted from
// other threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "EpicsTestServer.h"
#include "RawClient.h"
#include "epics/dbr.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// A UDP socket of the test on 127.0.0.1, every receive bounded.
class Udp {
 public:
  // Port 0 lets the system choose a free port, which is enough for a socket that sends first and
  // waits for replies. A receive gives up after 3 s, so a missing datagram fails a test instead of
  // hanging it.
  explicit Udp(std::uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept, not asserted, because a constructor cannot end the test. A caller that
    // needs a particular port checks bound().
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Udp() { close(fd_); }
  bool bound() const { return bound_; }
  // Sends from the bound socket, so the server's reply comes back to receive() on the same object.
  void sendTo(std::uint16_t port, const std::string& datagram) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Returns one datagram per call. A timeout and any other receive error both give nullopt, while
  // an empty datagram gives an empty string; one longer than the buffer would be cut to 2048
  // bytes.
  std::optional<std::string> receive() {
    char buffer[2048];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool bound_ = false;
};

// Builds a datagram of two messages: a bare VERSION header of 16 bytes, then a SEARCH whose
// payload is the name with its terminating null. reply_flag says whether the server should answer
// for a name it does not know.
std::string search(const std::string& name, std::uint16_t reply_flag, std::uint32_t id) {
  std::string datagram;
  ca::append_header({ca::VERSION, 0, 0, ca::kMinorVersion, 0, 0}, datagram);
  // The id goes into both parameters. The tests find it again in p2 of a found reply and in p1 of
  // a NOT_FOUND.
  ca::append_message({ca::SEARCH, 0, reply_flag, ca::kMinorVersion, id, id}, name + std::string(1, '\0'), datagram);
  return datagram;
}

class CaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<EpicsTestServer>(test_settings());
    // Ends the setup before run() if no port was obtained; the test body is then skipped.
    ASSERT_NE(server->tcpPort(), 0);
    server->run();
  }
  void TearDown() override { server.reset(); }

  std::uint16_t port() const { return server->tcpPort(); }
  std::unique_ptr<EpicsTestServer> server;
};

TEST_F(CaServer, SearchRepliesCarryThePortAndVersionAndNotFoundOnlyWhenAsked) {
  Udp client;
  // Searches go by UDP to the same port number that the server uses for its TCP circuits.
  client.sendTo(port(), search("test:double", ca::kDontReply, 41));
  auto reply = client.receive();
  ASSERT_TRUE(reply);
  // A version header, a search header and 8 bytes of payload, which starts with the server's minor
  // version.
  ASSERT_EQ(reply->size(), 16u + 16u + 8u);
  const ca::Header version = ca::read_header(reinterpret_cast<const unsigned char*>(reply->data()));
  EXPECT_EQ(version.command, ca::VERSION);
  const ca::Header found = ca::read_header(reinterpret_cast<const unsigned char*>(reply->data() + 16));
  EXPECT_EQ(found.command, ca::SEARCH);
  // In a search reply the data type field carries the TCP port to connect to.
  EXPECT_EQ(found.dataType, port());
  EXPECT_EQ(found.p2, 41u);
  // Offset 32 is the first payload byte, after the two headers of 16 bytes.
  EXPECT_EQ(be16(*reply, 32), ca::kMinorVersion);

  // An unknown name: nothing for a search that does not ask, NOT_FOUND for
  // one that does. The known name after it proves the first was ignored.
  client.sendTo(port(), search("test:nothing", ca::kDontReply, 42));
  // Had search 42 been answered, its reply would have been received first; seeing id 43 shows that
  // it was not.
  client.sendTo(port(), search("test:nothing", ca::kDoReply, 43));
  reply = client.receive();
  ASSERT_TRUE(reply);
  const ca::Header missing = ca::read_header(reinterpret_cast<const unsigned char*>(reply->data() + 16));
  EXPECT_EQ(missing.command, ca::NOT_FOUND);
  EXPECT_EQ(missing.p1, 43u);

  // A truncated datagram is dropped without harm.
  client.sendTo(port(), search("test:double", ca::kDontReply, 44).substr(0, 30));
  // The datagram before this one was cut to 30 bytes: a whole version header and 14 of the 16
  // bytes of the search header. The reply must be for id 45, which shows both that 44 got none and
  // that the server still answers.
  client.sendTo(port(), search("test:long", ca::kDontReply, 45));
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(ca::read_header(reinterpret_cast<const unsigned char*>(reply->data() + 16)).p2, 45u);
}

TEST_F(CaServer, ChannelsAnnounceTheirTypeOrAreRefused) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  // A value that no channel here announces, so a type that was never filled in cannot pass the
  // comparison.
  std::uint16_t type = 99;
  std::uint32_t count = 0;
  ASSERT_TRUE(client.createChannel("test:double", 1, &type, &count));
  EXPECT_EQ(type, dbr::FLOAT);
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(client.createChannel("test:vector1", 2, &type, &count));
  EXPECT_EQ(type, dbr::FLOAT);
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(client.createChannel("test:vector2", 3, &type, &count));
  EXPECT_EQ(count, 2u);
  // No type to announce, and no such name.
  EXPECT_FALSE(client.createChannel("test:none", 4));
  EXPECT_FALSE(client.createChannel("test:unknown", 5));
  // Five channels were asked for and two refused; the refused ones must leave neither a channel
  // nor a PV behind.
  EXPECT_EQ(server->counts().channels, 3);
  EXPECT_EQ(server->pvs(), 3);
}

TEST_F(CaServer, ReadsWritesAndTheirErrors) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  const auto sid = client.createChannel("test:double", 7);
  ASSERT_TRUE(sid);

  // The request names the channel by the server's id in p1 and carries the client's own request id
  // in p2. The reply puts the status in p1 and repeats the request id in p2.
  ASSERT_TRUE(client.send({ca::READ_NOTIFY, 0, dbr::DOUBLE, 1, *sid, 100}));
  auto m = client.receive(ca::READ_NOTIFY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p1, ca::ECA_NORMAL);
  EXPECT_EQ(m->header.p2, 100u);
  // The channel is announced as FLOAT, yet the exact double 0.1 comes back, so the value did not
  // pass through a float on its way.
  EXPECT_EQ(be_double(m->payload, 0), 0.1);

  // A text that is no number cannot be written to a double.
  ASSERT_TRUE(client.send({ca::WRITE_NOTIFY, 0, dbr::STRING, 1, *sid, 101}, std::string("abc") + std::string(37, '\0')));
  m = client.receive(ca::WRITE_NOTIFY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p1, ca::ECA_NOCONVERT);
  // The refused write must leave the record as it was. The texts are padded to the full string
  // size of 40 bytes, here 3 + 37.
  EXPECT_EQ(server->record("test:double").get<double>(), 0.1);
  ASSERT_TRUE(client.send({ca::WRITE_NOTIFY, 0, dbr::STRING, 1, *sid, 102}, std::string("2.5") + std::string(37, '\0')));
  m = client.receive(ca::WRITE_NOTIFY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p1, ca::ECA_NORMAL);
  EXPECT_EQ(server->record("test:double").get<double>(), 2.5);

  // A request on a channel that does not exist: an ERROR carrying the
  // request's header; the circuit goes on.
  const ca::Header bad{ca::READ_NOTIFY, 0, dbr::DOUBLE, 1, 9999, 103};
  ASSERT_TRUE(client.send(bad));
  m = client.receive(ca::ERROR);
  ASSERT_TRUE(m);
  // An ERROR message has its status in p2, unlike the notify replies, which have it in p1. Its
  // payload begins with the header of the request that failed.
  EXPECT_EQ(m->header.p2, ca::ECA_BADCHID);
  ASSERT_GE(m->payload.size(), 16u);
  const ca::Header echoed = ca::read_header(reinterpret_cast<const unsigned char*>(m->payload.data()));
  EXPECT_EQ(echoed.command, ca::READ_NOTIFY);
  EXPECT_EQ(echoed.p1, 9999u);
  EXPECT_EQ(echoed.p2, 103u);
  // The echo is answered only if the circuit has survived the error.
  ASSERT_TRUE(client.send({ca::ECHO, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(client.receive(ca::ECHO));

  // An unknown type is an error too.
  ASSERT_TRUE(client.send({ca::READ_NOTIFY, 0, 99, 1, *sid, 104}));
  m = client.receive(ca::ERROR);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p2, ca::ECA_BADTYPE);

  // Clearing the channel answers and releases it.
  ASSERT_TRUE(client.send({ca::CLEAR_CHANNEL, 0, 0, 0, *sid, 7}));
  m = client.receive(ca::CLEAR_CHANNEL);
  ASSERT_TRUE(m);
  // The reply repeats the client's id of the channel, 7 as given to createChannel, not the
  // server's.
  EXPECT_EQ(m->header.p2, 7u);
  // The reply may arrive before the server has finished the release, so the counts are polled.
  EXPECT_TRUE(wait_until([&] { return server->channels() == 0 && server->pvs() == 0; }));
}

TEST_F(CaServer, LargeArraysTravelWithTheExtendedHeader) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  std::uint32_t count = 0;
  const auto sid = client.createChannel("test:big", 1, nullptr, &count);
  ASSERT_TRUE(sid);
  EXPECT_EQ(count, 20000u);
  ASSERT_TRUE(client.send({ca::READ_NOTIFY, 0, dbr::DOUBLE, 20000, *sid, 1}));
  auto m = client.receive(ca::READ_NOTIFY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.count, 20000u);
  // 20,000 * 8 bytes. The 16-bit size field of a plain header ends at 65,535, so the reply needs
  // the extended form.
  ASSERT_EQ(m->payload.size(), 160000u);
  // Element k holds k * 0.5. The last one starts at byte 159,992 and is 9999.5, which shows that
  // the end of the array arrived too.
  EXPECT_EQ(be_double(m->payload, 8 * 19999), 19999 * 0.5);

  // A count of 0 asks for the value's own count.
  ASSERT_TRUE(client.send({ca::READ_NOTIFY, 0, dbr::LONG, 0, *sid, 2}));
  m = client.receive(ca::READ_NOTIFY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.count, 20000u);
}

TEST_F(CaServer, MalformedMessagesEndOnlyThatCircuit) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Writes the header alone and keeps the payload size it is given, so a case can announce a size
  // that does not match the bytes that follow.
  auto header = [](const ca::Header& h) {
    std::string out;
    ca::append_header(h, out);
    return out;
  };
  // Each case is one faulty message and a part of the error text it must cause. The last one
  // announces two doubles, which need 16 bytes, with a payload of 8.
  const std::vector<Case> cases{
      {"unknown command", header({77, 0, 0, 0, 0, 0}), "unknown command 77"},
      {"payload beyond the limit", header({ca::WRITE, 0xFFFFFFF0u, dbr::DOUBLE, 1, 0, 0}), "beyond the limit"},
      {"count beyond the payload", header({ca::WRITE_NOTIFY, 8, dbr::DOUBLE, 2, 0, 0}) + std::string(8, '\0'),
       "does not fit a payload"},
  };
  // This circuit stays open through all the cases. It shows that others are not disturbed, and it
  // is the one circuit that remains after each case.
  RawClient bystander(port());
  ASSERT_TRUE(bystander.greet());
  const auto sid = bystander.createChannel("test:long", 1);
  ASSERT_TRUE(sid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(port());
    ASSERT_TRUE(client.greet());
    const auto own = client.createChannel("test:double", 1);
    ASSERT_TRUE(own);
    std::string bytes = c.bytes;
    // Aim the request at the client's channel, so that only the fault
    // counts.
    if (bytes.size() >= 16 && (c.bytes[1] == ca::WRITE || c.bytes[1] == ca::WRITE_NOTIFY)) {
      // Bytes 8 to 11 are p1, the channel id, high byte first: an id of 0x01020304 is written as
      // 1, 2, 3, 4. The condition looks at byte 1 because it is the low byte of the 16-bit
      // command.
      bytes[8] = static_cast<char>(*own >> 24);
      bytes[9] = static_cast<char>(*own >> 16);
      bytes[10] = static_cast<char>(*own >> 8);
      bytes[11] = static_cast<char>(*own);
    }
    // Capturing starts after the channel is set up and directly before the faulty bytes, so the
    // messages counted below belong to this case.
    CapturedOutput output;
    ASSERT_TRUE(client.sendRaw(bytes));
    EXPECT_TRUE(client.closedByServer());
    // The count falls to the bystander's one circuit when the server has dropped the faulty one.
    // The captured output is read after that.
    ASSERT_TRUE(wait_until([&] { return server->counts().circuits == 1; }));
    const auto messages = output.messages();
    int errors = 0;
    for (const auto& line : messages) {
      // rfind with position 0 tests for a prefix; other output of the server is not counted.
      if (line.rfind("Error: ", 0) != 0) continue;
      ++errors;
      // The message has to name the client at fault, so that it can be told from the bystander.
      EXPECT_NE(line.find(client.localAddress()), std::string::npos) << line;
      EXPECT_NE(line.find(c.message), std::string::npos) << line;
    }
    EXPECT_EQ(errors, 1);
    // The other client goes on.
    ASSERT_TRUE(bystander.send({ca::READ_NOTIFY, 0, dbr::LONG, 1, *sid, 5}));
    auto m = bystander.receive(ca::READ_NOTIFY);
    ASSERT_TRUE(m);
    EXPECT_EQ(be32(m->payload, 0), 123456u);
  }
  // The channels of the three dropped circuits are gone as well; the bystander's is left.
  EXPECT_EQ(server->channels(), 1);
}

TEST_F(CaServer, AccessRightsAreSentAgainWhenTheyChange) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  // Sent by hand because the ACCESS_RIGHTS that comes before the CREATE_CHAN reply is itself under
  // test. The length of 13 is given explicitly to include the null; without it the string would
  // end before that byte.
  ASSERT_TRUE(client.send({ca::CREATE_CHAN, 0, 0, 0, 3, ca::kMinorVersion}, std::string("test:guarded\0", 13)));
  auto m = client.receive(ca::ACCESS_RIGHTS);
  ASSERT_TRUE(m);
  // p1 is the client's channel id from the request, and p2 is a bit set: 1 for read, 2 for write.
  EXPECT_EQ(m->header.p1, 3u);
  EXPECT_EQ(m->header.p2, 3u);  // read and write
  m = client.receive(ca::CREATE_CHAN);
  ASSERT_TRUE(m);
  const std::uint32_t sid = m->header.p2;

  // Changed from the test's thread on the open channel; the server must send the new rights
  // without being asked.
  server->record("test:guarded").setWritable(false);
  m = client.receive(ca::ACCESS_RIGHTS);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p2, 1u);  // read only

  // A write without access is refused and changes nothing.
  std::string value(8, '\0');
  value[0] = 0x40;  // 2.0
  ASSERT_TRUE(client.send({ca::WRITE_NOTIFY, 0, dbr::DOUBLE, 1, sid, 9}, value));
  m = client.receive(ca::WRITE_NOTIFY);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p1, ca::ECA_NOWTACCESS);
  EXPECT_EQ(server->record("test:guarded").get<double>(), 1.0);
  // A plain WRITE has no reply of its own, so the refusal arrives as an ERROR with the status in
  // p2, where WRITE_NOTIFY returned it in p1.
  ASSERT_TRUE(client.send({ca::WRITE, 0, dbr::DOUBLE, 1, sid, 10}, value));
  m = client.receive(ca::ERROR);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p2, ca::ECA_NOWTACCESS);
}

TEST_F(CaServer, MonitorsStartWithTheValueAndFollowChanges) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  const auto sid = client.createChannel("test:long", 1);
  ASSERT_TRUE(sid);
  ASSERT_TRUE(client.subscribe(*sid, dbr::TIME_LONG, 1, 77));
  auto m = client.receive(ca::EVENT_ADD);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p2, 77u);
  // The time form puts 2 bytes of status, 2 of severity and 8 of stamp before the value, so a LONG
  // starts at byte 12.
  EXPECT_EQ(be32(m->payload, 12), 123456u);
  EXPECT_EQ(server->interests(), 1);

  server->record("test:long").set(std::int32_t(5));
  server->record("test:long").set(std::int32_t(5));  // unchanged: no event
  server->record("test:long").set(std::int32_t(6));
  m = client.receive(ca::EVENT_ADD);
  ASSERT_TRUE(m);
  EXPECT_EQ(be32(m->payload, 12), 5u);
  // The event after 5 has to be 6. An event for the repeated 5 would arrive here instead.
  m = client.receive(ca::EVENT_ADD);
  ASSERT_TRUE(m);
  EXPECT_EQ(be32(m->payload, 12), 6u);

  // Events off: changes wait; on: the latest arrives.
  ASSERT_TRUE(client.send({ca::EVENTS_OFF, 0, 0, 0, 0, 0}));
  // Requests on a circuit are handled in order, so the echo's reply proves that EVENTS_OFF has
  // taken effect before the record changes.
  ASSERT_TRUE(client.send({ca::ECHO, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(client.receive(ca::ECHO));
  server->record("test:long").set(std::int32_t(7));
  ASSERT_TRUE(client.send({ca::ECHO, 0, 0, 0, 0, 0}));
  // Takes the next message of any kind. An event sent in spite of EVENTS_OFF would come before the
  // echo and fail the comparison.
  m = client.receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.command, ca::ECHO);
  ASSERT_TRUE(client.send({ca::EVENTS_ON, 0, 0, 0, 0, 0}));
  m = client.receive(ca::EVENT_ADD);
  ASSERT_TRUE(m);
  EXPECT_EQ(be32(m->payload, 12), 7u);

  ASSERT_TRUE(client.send({ca::EVENT_CANCEL, 0, dbr::TIME_LONG, 1, *sid, 77}));
  // The cancellation is confirmed by an EVENT_ADD without payload, so an empty one marks the end
  // of the subscription and is not a value.
  m = client.receive(ca::EVENT_ADD);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.payloadSize, 0u);
  EXPECT_TRUE(wait_until([&] { return server->interests() == 0; }));
  // The same id a second time: the subscription is gone by now, so the server must report an
  // unknown monitor.
  ASSERT_TRUE(client.send({ca::EVENT_CANCEL, 0, dbr::TIME_LONG, 1, *sid, 77}));
  m = client.receive(ca::ERROR);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.p2, ca::ECA_BADMONID);
}

TEST_F(CaServer, AFullEventQueueKeepsTheNewestValue) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  const auto sid = client.createChannel("test:long", 1);
  ASSERT_TRUE(sid);
  ASSERT_TRUE(client.subscribe(*sid, dbr::LONG, 1, 5));
  // Takes the starting value off the circuit first, so that it is not among the values counted
  // below.
  ASSERT_TRUE(client.receive(ca::EVENT_ADD));
  ASSERT_TRUE(client.send({ca::EVENTS_OFF, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(client.send({ca::ECHO, 0, 0, 0, 0, 0}));
  // Without waiting for this echo, the first changes could be sent before EVENTS_OFF is handled
  // and would not have to fit into the queue.
  ASSERT_TRUE(client.receive(ca::ECHO));
  for (std::int32_t k = 1; k <= 150; ++k) server->record("test:long").set(k);
  ASSERT_TRUE(client.send({ca::EVENTS_ON, 0, 0, 0, 0, 0}));
  std::vector<std::int32_t> values;
  // 150 is the last value set and must not be lost, so it ends the loop. If it never came, the
  // failed receive would end the test.
  while (values.empty() || values.back() != 150) {
    auto m = client.receive(ca::EVENT_ADD);
    ASSERT_TRUE(m);
    values.push_back(static_cast<std::int32_t>(be32(m->payload, 0)));
  }
  // A hundred queued: the first 99 changes, then the newest in the last place.
  ASSERT_EQ(values.size(), 100u);
  // Changes 1 to 99 keep their places. Changes 100 to 149 held the last place in turn, each
  // replaced by the next, until 150 stayed there.
  for (std::int32_t k = 0; k < 99; ++k) EXPECT_EQ(values[k], k + 1);
}

TEST_F(CaServer, EventsPostedFromFourThreadsArriveWholeAndInOrder) {
  RawClient client(port(), 20000);
  ASSERT_TRUE(client.greet());
  // The index serves as channel id and as subscription id, so p2 of an event tells which thread's
  // record it belongs to.
  for (std::uint32_t i = 0; i < 4; ++i) {
    const auto sid = client.createChannel("test:events:" + std::to_string(i), i);
    ASSERT_TRUE(sid);
    ASSERT_TRUE(client.subscribe(*sid, dbr::LONG, 16, i));
  }
  constexpr std::int32_t kPosts = 2000;
  std::vector<std::thread> setters;
  for (int i = 0; i < 4; ++i) {
    setters.emplace_back([this, i] {
      Record& record = server->record("test:events:" + std::to_string(i));
      // All 16 elements of one update are the same number, so an event mixed from two updates
      // shows itself by unequal elements.
      for (std::int32_t k = 1; k <= kPosts; ++k) record.set(std::vector<std::int32_t>(16, k));
    });
  }
  // Below any value the records are expected to hold, so that the starting event passes the rising
  // check as well.
  std::int32_t last[4] = {-1, -1, -1, -1};
  int received = 0;
  // Ends when the final value, 2000, has arrived on each of the four channels. Intermediate values
  // may be missing, the final one may not.
  while (last[0] < kPosts || last[1] < kPosts || last[2] < kPosts || last[3] < kPosts) {
    auto m = client.receive(ca::EVENT_ADD);
    ASSERT_TRUE(m) << "events stopped at " << last[0] << " " << last[1] << " " << last[2] << " " << last[3];
    const std::uint32_t id = m->header.p2;
    ASSERT_LT(id, 4u);
    ASSERT_EQ(m->header.count, 16u);
    ASSERT_EQ(m->payload.size(), 64u);
    const auto value = static_cast<std::int32_t>(be32(m->payload, 0));
    for (int e = 1; e < 16; ++e) ASSERT_EQ(static_cast<std::int32_t>(be32(m->payload, 4 * e)), value);
    // Strictly rising, not consecutive: a full queue drops values in between, but an old or
    // repeated one must not turn up.
    ASSERT_GT(value, last[id]);
    last[id] = value;
    ++received;
  }
  for (auto& t : setters) t.join();
  // At least two events for each of the four channels: the starting value and the last one.
  EXPECT_GE(received, 8);
}

TEST_F(CaServer, StoppingSaysGoodbyeOnEveryChannel) {
  RawClient client(port());
  ASSERT_TRUE(client.greet());
  ASSERT_TRUE(client.createChannel("test:double", 11));
  ASSERT_TRUE(client.createChannel("test:text", 12));
  server->halt();
  server->stop();
  std::set<std::uint32_t> cids;
  // Reads until nothing more comes, and passes over messages of other kinds, such as replies left
  // from creating the channels.
  while (auto m = client.receive()) {
    if (m->header.command == ca::SERVER_DISCONN) cids.insert(m->header.p1);
  }
  EXPECT_EQ(cids, (std::set<std::uint32_t>{11, 12}));
  // Compared without polling: once stop() has returned, all channels and PVs have to be released.
  EXPECT_EQ(server->channels(), 0);
  EXPECT_EQ(server->pvs(), 0);
}

TEST(CaServerBeacons, StartFastAndCarryThePortWithRisingIds) {
  const std::uint16_t beacon_port = free_port();
  // The listener is bound before the server exists, or the quick first beacons could be missed.
  Udp listener(beacon_port);
  // A port that was free a moment ago may have been taken since; the test then stops here and does
  // not wait for beacons that cannot arrive.
  ASSERT_TRUE(listener.bound());
  caServerSettings settings = test_settings(beacon_port);
  // One second is above the longest interval looked at, 320 ms, so the doubling is not yet limited
  // by the period.
  settings.beaconPeriod = 1.0;
  EpicsTestServer server(settings);
  server.run();
  std::vector<std::uint32_t> ids;
  std::vector<std::chrono::steady_clock::time_point> times;
  // Six beacons give the five intervals that are compared below.
  while (ids.size() < 6) {
    auto beacon = listener.receive();
    ASSERT_TRUE(beacon);
    const auto now = std::chrono::steady_clock::now();
    ASSERT_EQ(beacon->size(), 16u);
    const ca::Header h = ca::read_header(reinterpret_cast<const unsigned char*>(beacon->data()));
    EXPECT_EQ(h.command, ca::RSRV_IS_UP);
    // A beacon uses the header's fields in its own way: the count is the TCP port, the data type
    // the minor version and p1 the rising id.
    EXPECT_EQ(h.count, server.tcpPort());
    EXPECT_EQ(h.dataType, ca::kMinorVersion);
    ids.push_back(h.p1);
    times.push_back(now);
  }
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  // 20, 40, 80, 160, 320 ms: the last interval is far longer than the first.
  EXPECT_GT(times[5] - times[4], times[1] - times[0]);
  // The fifth interval should be 320 ms. The limit of 200 ms leaves room for a late fourth beacon
  // and still lies above the fourth interval of 160 ms.
  EXPECT_GE(times[5] - times[4], 200ms);
}

TEST(CaServerSettings, ComeFromTheEnvironmentAndStayOnTheLoopback) {
  struct Env {
    const char* name;
    const char* value;
  };
  // A null value means that the variable is removed. The server port is therefore taken from the
  // general variable, 6001, while the beacon port has both variables set and the server's own,
  // 6002, goes before 6003.
  const std::vector<Env> env{{"EPICS_CAS_SERVER_PORT", nullptr},  {"EPICS_CA_SERVER_PORT", "6001"},
                             {"EPICS_CAS_BEACON_PORT", "6002"},  {"EPICS_CA_REPEATER_PORT", "6003"},
                             {"EPICS_CAS_BEACON_PERIOD", "2.5"}, {"EPICS_CAS_INTF_ADDR_LIST", "10.1.2.3"},
                             {"EPICS_CAS_BEACON_ADDR_LIST", "10.1.2.255:7000"}};
  for (const Env& e : env) {
    if (e.value)
      setenv(e.name, e.value, 1);
    else
      unsetenv(e.name);
  }
  caServerSettings s = caServerSettings::fromEnvironment();
  EXPECT_EQ(s.serverPort, 6001);
  EXPECT_EQ(s.beaconPort, 6002);
  EXPECT_EQ(s.beaconPeriod, 2.5);
  // The simulated board: the loopback whatever the lists say.
  EXPECT_EQ(s.interfaces, std::vector<std::uint32_t>{0x7F000001});
  ASSERT_EQ(s.beaconAddresses.size(), 1u);
  EXPECT_EQ(s.beaconAddresses[0].ip, 0x7F000001u);
  // The beacon port from the settings, not the 7000 of the address list, which is not applied
  // here.
  EXPECT_EQ(s.beaconAddresses[0].port, 6002);

  // Now the other way round: the server's own port variable is set and wins over 6001, and with
  // its beacon variables removed the port falls back to 6003 and the period to 15 s.
  setenv("EPICS_CAS_SERVER_PORT", "6004", 1);
  unsetenv("EPICS_CAS_BEACON_PORT");
  unsetenv("EPICS_CAS_BEACON_PERIOD");
  s = caServerSettings::fromEnvironment();
  EXPECT_EQ(s.serverPort, 6004);
  EXPECT_EQ(s.beaconPort, 6003);
  EXPECT_EQ(s.beaconPeriod, 15.0);
  // With host commands the lists apply.
  host_commands::set_enabled(true);
  s = caServerSettings::fromEnvironment();
  // Switched off again before the checks, because it is a global setting and a failed assertion
  // would leave the test early.
  host_commands::set_enabled(false);
  // The listed address as one number, first part in the highest byte: 10 is 0x0A, and the final
  // 255 of the beacon address below is 0xFF.
  EXPECT_EQ(s.interfaces, std::vector<std::uint32_t>{0x0A010203});
  ASSERT_EQ(s.beaconAddresses.size(), 1u);
  EXPECT_EQ(s.beaconAddresses[0].ip, 0x0A0102FFu);
  // A port given with an address in the list goes before the general beacon port, which is 6003 at
  // this point.
  EXPECT_EQ(s.beaconAddresses[0].port, 7000);

  // The environment belongs to the whole process, so the variables are removed for later tests.
  // With none of them set, the defaults of the protocol remain.
  for (const Env& e : env) unsetenv(e.name);
  s = caServerSettings::fromEnvironment();
  EXPECT_EQ(s.serverPort, 5064);
  EXPECT_EQ(s.beaconPort, 5065);
}

}  // namespace
}  // namespace test
