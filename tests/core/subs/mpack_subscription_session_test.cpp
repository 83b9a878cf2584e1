#include "core/subs/MPackSubscriptionSession.h"

#include <gtest/gtest.h>

#include <map>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "core/IO.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// The bytes of a map {"event": event, "data": data}; `data` packs itself.
template <typename Data>
std::string message(const std::string& event, const Data& data) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_map(2);
  packer.pack(std::string("event"));
  packer.pack(event);
  packer.pack(std::string("data"));
  packer.pack(data);
  return std::string(buffer.data(), buffer.size());
}

std::string message(const std::string& event) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_map(1);
  packer.pack(std::string("event"));
  packer.pack(event);
  return std::string(buffer.data(), buffer.size());
}

class MPackSessionTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    session.writer_lambda = [this](StringView text, bool fin) {
      EXPECT_TRUE(fin);
      sent.push_back(text.str());
    };
  }
  std::vector<std::string> send(const std::string& bytes) {
    sent.clear();
    session.parseIncomingMessage(bytes);
    return sent;
  }

  test::TestRoot root;
  IO<double> x{named(&root, "x")};
  IO<double> y{named(&root, "y")};
  MPackSubscriptionSession session;
  std::vector<std::string> sent;
};

TEST(MPackSessionCreate, FormFollowsTheProtocolText) {
  for (const char* protocol : {"mpack", "json", "", "mpack, json", "MPACK"}) {
    auto session = SubscriptionSession::create(protocol);
    const bool mpack = dynamic_cast<MPackSubscriptionSession*>(session.get()) != nullptr;
    EXPECT_EQ(mpack, std::string(protocol) == "mpack") << protocol;
    if (!mpack) {
      EXPECT_NE(dynamic_cast<JSONSubscriptionSession*>(session.get()), nullptr) << protocol;
    }
  }
}

TEST(MPackSessionJSON, ObjectsBecomeJSONTextWithExactValues) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_map(7);
  packer.pack(std::string("/a/b"));
  packer.pack(0.1234567891234);
  packer.pack(std::string("f"));
  packer.pack(1.5f);
  packer.pack(std::string("i"));
  packer.pack(-42);
  packer.pack(std::string("u"));
  packer.pack(18446744073709551615ull);
  packer.pack(std::string("s"));
  packer.pack(std::string("say \"hi\"\n"));
  packer.pack(std::string("l"));
  packer.pack(std::vector<bool>{true, false});
  packer.pack(7);  // a key that is no text
  packer.pack_nil();
  std::string json;
  ASSERT_TRUE(MPackSubscriptionSession::toJSON(StringView(buffer.data(), buffer.size()), json));
  EXPECT_EQ(json,
            R"({"/a/b":0.1234567891234,"f":1.5,"i":-42,"u":18446744073709551615,"s":"say \"hi\"\n",)"
            R"("l":[true,false],"7":null})");

  // Nothing, a cut object, a nesting deeper than allowed: no object.
  std::string nested(MPackSubscriptionSession::kMaxDepth + 1, '\x91');
  nested.push_back('\x01');
  for (const std::string& bad : {std::string(), std::string("\x82\xa5"), std::string("\xc1"), nested})
    EXPECT_FALSE(MPackSubscriptionSession::toJSON(bad, json));
  // Counts larger than the message are refused, not reserved.
  EXPECT_FALSE(MPackSubscriptionSession::toJSON(std::string("\xdd\xff\xff\xff\xff", 5), json));
}

TEST_F(MPackSessionTest, GetIdListsSerialsAndPaths) {
  // Nothing subscribed: the text "update_id" alone.
  EXPECT_EQ(send(message("get_id")), std::vector<std::string>{"\xa9update_id"});

  x.value.set(1.5);
  send(message("subscribe", std::map<std::string, bool>{{"/x/value", false}, {"/y/value", true}}));
  EXPECT_EQ(session.fieldSubscriptionCount(), 1u);
  EXPECT_EQ(session.bufferedSubscriptionCount(), 1u);
  const auto replies = send(message("get_id"));
  ASSERT_EQ(replies.size(), 1u);

  std::string expected = "\xa9update_id";
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_uint32(x.value.getSerial());
  packer.pack(std::string("/x/value"));
  packer.pack(std::string(","));
  packer.pack_uint32(y.value.getSerial());
  packer.pack(std::string("/y/value"));
  expected.append(buffer.data(), buffer.size());
  EXPECT_EQ(replies.front(), expected);
}

TEST_F(MPackSessionTest, GetAndConfigSendNothingSetIsExact) {
  x.value.set(1.5);
  send(message("subscribe", std::map<std::string, bool>{{"/x/value", false}}));
  EXPECT_TRUE(send(message("get")).empty());
  EXPECT_TRUE(send(message("config", std::map<std::string, bool>{{"use_short_id", true}})).empty());
  EXPECT_FALSE(session.options.use_short_id);

  tick();
  EXPECT_TRUE(send(message("set", std::map<std::string, double>{{"/x/value", 0.1234567891234}})).empty());
  EXPECT_EQ(x.value.get(), 0.1234567891234);
}

TEST_F(MPackSessionTest, UnpackErrorIsLoggedOncePerMessage) {
  test::CapturedOutput output;
  EXPECT_TRUE(send("").empty());
  EXPECT_TRUE(send("\x82\xa5").empty());
  const auto messages = output.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Error: Unpack error"), 2) << output.text();
  // The session goes on.
  EXPECT_EQ(send(message("get_id")), std::vector<std::string>{"\xa9update_id"});
}

}  // namespace
