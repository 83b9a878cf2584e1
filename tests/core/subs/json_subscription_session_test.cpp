/*
 * Drives a subscription session the way a client would: JSON messages go in through
 * parseIncomingMessage(), and a lambda catches what the session writes, mostly to be compared as
 * exact text. A subscribe message picks fields, with false for the newest value and true for the
 * recorded samples; a later get collects what is pending. Fields are set directly between
 * messages, and tick() gives the next write a new stamp. Set, config and id requests go in the
 * same way, and the last test lets a second thread write while the session polls.
 */
#include "core/subs/JSONSubscriptionSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/IO.h"
#include "core/PasswordIO.h"
#include "core/StringIO.h"
#include "core/subs/FieldSubscription.h"
#include "std/x2x.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Replies are compared character by character, so the space after "event": and the missing one
// after "data": matter.
const std::string kEmptyUpdate = R"({"event": "update", "data":{}})";

// A root with a few IOs and one JSON session whose writer keeps every message.
class JSONSessionTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    // The view is copied into a string, so the list does not depend on the session's buffer after
    // the call. fin must be true: a message leaves in one piece.
    session.writer_lambda = [this](StringView text, bool fin) {
      EXPECT_TRUE(fin);
      sent.push_back(text.str());
    };
  }

  // The messages the session sent in answer to `message`.
  std::vector<std::string> send(const std::string& message) {
    // Cleared first so that the result holds the replies to this message alone; the session
    // answers within the parse call.
    sent.clear();
    session.parseIncomingMessage(message);
    return sent;
  }
  std::vector<std::string> get() { return send(R"({"event":"get","data":{}})"); }
  // The single "update" of a get.
  std::string update() {
    const auto replies = get();
    // EXPECT, not ASSERT, because ASSERT needs a function that returns void. The empty string
    // returned when there is no reply avoids front() on an empty vector and fails the caller's
    // comparison.
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? std::string() : replies.front();
  }
  static std::string updateOf(const std::string& entries) {
    return R"({"event": "update", "data":{)" + entries + "}}";
  }
  static std::string stamp(const FieldBase& field) { return std::to_string(field.timestamp()); }

  // Declaration order matters: the IOs attach to the root, so it comes first, and the session is
  // destroyed before the IOs whose fields it subscribes to.
  test::TestRoot root;
  IO<double> x{named(&root, "x")};
  IO<double> y{named(&root, "y")};
  IO<double> readonly{named(&root, "readonly").set("readonly", "true")};
  IO<double> guarded{named(&root, "guarded").set("permissions", "no such policy")};
  StringIO text{named(&root, "text")};
  PasswordIO password{named(&root, "password")};
  JSONSubscriptionSession session;
  std::vector<std::string> sent;
};

TEST_F(JSONSessionTest, GetWithoutSubscriptionsSendsAnEmptyUpdateEachTime) {
  EXPECT_EQ(get(), std::vector<std::string>{kEmptyUpdate});
  EXPECT_EQ(get(), std::vector<std::string>{kEmptyUpdate});
}

TEST_F(JSONSessionTest, PlainFieldIsSentOnceThenOnlyWhenItChanges) {
  x.value.set(1.5);
  send(R"({"event":"subscribe","data":{"/x/value":false,"/y/value":false}})");
  EXPECT_EQ(session.fieldSubscriptionCount(), 2u);
  // y is subscribed but was never set, so it has no entry.
  EXPECT_EQ(update(), updateOf(R"("/x/value":[[1.5,)" + stamp(x.value) + "]]"));
  EXPECT_EQ(update(), kEmptyUpdate);

  tick();
  x.value.set(3.0);
  EXPECT_EQ(update(), updateOf(R"("/x/value":[[3,)" + stamp(x.value) + "]]"));
  EXPECT_EQ(update(), kEmptyUpdate);

  // Under always_update every field that was ever set repeats; y never was.
  send(R"({"event":"config","data":{"always_update":true}})");
  const std::string entry = updateOf(R"("/x/value":[[3,)" + stamp(x.value) + "]]");
  EXPECT_EQ(update(), entry);
  EXPECT_EQ(update(), entry);
  // An absent member leaves its option alone.
  send(R"({"event":"config","data":{"use_short_id":false}})");
  EXPECT_EQ(update(), entry);
  send(R"({"event":"config","data":{"always_update":false}})");
  EXPECT_EQ(update(), kEmptyUpdate);
}

TEST_F(JSONSessionTest, ShortIdsAndTheirTable) {
  EXPECT_EQ(send(R"({"event":"get_id"})"), std::vector<std::string>{R"({"event": "update_id", "data":{}})"});

  x.value.set(1.5);
  y.value.set(2.5);
  send(R"({"event":"subscribe","data":{"/x/value":false,"/y/value":true}})");
  const std::string xid = std::to_string(x.value.getSerial());
  const std::string yid = std::to_string(y.value.getSerial());
  EXPECT_EQ(send(R"({"event":"get_id","data":{}})"),
            std::vector<std::string>{R"({"event": "update_id", "data":{")" + xid + R"(":"/x/value",")" + yid +
                                     R"(":"/y/value"}})"});

  send(R"({"event":"config","data":{"use_short_id":true}})");
  tick();
  x.value.set(4.0);
  y.value.set(5.0);
  // y is buffered, yet its 2.5 dates from before the subscription and is not replayed once the 5
  // has been recorded.
  EXPECT_EQ(update(), updateOf("\"" + xid + "\":[[4," + stamp(x.value) + "]],\"" + yid + "\":[[5," +
                               stamp(y.value) + "]]"));
}

TEST_F(JSONSessionTest, SubscribeReplacesTheSetAndKeepsWhatWasSent) {
  x.value.set(1.5);
  y.value.set(2.5);
  send(R"({"event":"subscribe","data":{"/x/value":false,"/y/value":false}})");
  get();

  // Same kind: the subscription stays, so nothing is repeated; y is dropped.
  send(R"({"event":"subscribe","data":{"/x/value":false}})");
  EXPECT_EQ(session.fieldSubscriptionCount(), 1u);
  EXPECT_EQ(update(), kEmptyUpdate);

  // Another kind: a new subscription, which reports at once.
  send(R"({"event":"subscribe","data":{"/x/value":true}})");
  EXPECT_EQ(session.fieldSubscriptionCount(), 0u);
  EXPECT_EQ(session.bufferedSubscriptionCount(), 1u);
  EXPECT_EQ(update(), updateOf(R"("/x/value":[[1.5,)" + stamp(x.value) + "]]"));

  // Named twice: the last mention decides, whichever it is.
  struct Case {
    const char* data;
    std::size_t plain, buffered;
  } cases[] = {
      {R"({"/x/value":false,"/x/value":true})", 0, 1},
      {R"({"/x/value":true,"/x/value":false})", 1, 0},
      {R"({"/x/value":true, "/y/value": "1", "/nothing":false, "/x":false})", 0, 2},
      {"{}", 0, 0},
  };
  // The rows run on one session, so each also replaces the set that the row before it left. In the
  // third, the text "1" counts as true, while the unknown path and the node path "/x" are skipped,
  // which leaves two buffered subscriptions.
  for (const Case& c : cases) {
    send(std::string(R"({"event":"subscribe","data":)") + c.data + "}");
    EXPECT_EQ(session.fieldSubscriptionCount(), c.plain) << c.data;
    EXPECT_EQ(session.bufferedSubscriptionCount(), c.buffered) << c.data;
  }
  EXPECT_EQ(update(), kEmptyUpdate);

  // "subscribe_table" leaves the field subscriptions alone.
  send(R"({"event":"subscribe","data":{"/x/value":false}})");
  send(R"({"event":"subscribe_table","data":{}})");
  EXPECT_EQ(session.fieldSubscriptionCount(), 1u);
  // Dropping everything at once, as the transport does when the connection ends.
  session.clearSubscriptions();
  EXPECT_EQ(session.fieldSubscriptionCount(), 0u);
  EXPECT_EQ(x.value.history().readers(), 0u);
}

TEST_F(JSONSessionTest, BufferedFieldSendsEverySampleOldestFirst) {
  send(R"({"event":"subscribe","data":{"/x/value":true}})");
  // Subscribing grows the field's ring, so the five samples below fit before the first get.
  EXPECT_GE(x.value.history().length(), SubscriptionSession::kBufferedLength);
  std::string samples;
  for (int i = 1; i <= 5; ++i) {
    tick();
    x.value.set(i);
    samples += (i > 1 ? ",[" : "[") + std::to_string(i) + "," + stamp(x.value) + "]";
  }
  EXPECT_EQ(update(), updateOf(R"("/x/value":[)" + samples + "]"));

  // Nothing pending: the current sample, when asked for it.
  send(R"({"event":"config","data":{"always_update":true}})");
  EXPECT_EQ(update(), updateOf(R"("/x/value":[[5,)" + stamp(x.value) + "]]"));
  send(R"({"event":"config","data":{"always_update":false}})");

  // An overrun: only the newest ring-length samples.
  const std::size_t length = x.value.history().length();
  // Ten more than the ring holds, so the samples for i from 1 to 10 are overwritten and the kept
  // ones start at i = 11 with the value 111. Their stamps are noted inside the loop, because
  // timestamp() gives the latest one.
  const std::size_t total = length + 10;
  std::string newest;
  for (std::size_t i = 1; i <= total; ++i) {
    tick();
    x.value.set(100.0 + static_cast<double>(i));
    if (i > total - length) {
      newest += (newest.empty() ? "[" : ",[") + std::to_string(100 + i) + "," + stamp(x.value) + "]";
    }
  }
  EXPECT_EQ(update(), updateOf(R"("/x/value":[)" + newest + "]"));
}

TEST_F(JSONSessionTest, SetWritesOnlyWritableValueFields) {
  x.value.set(1.0);
  readonly.value.set(1.0);
  guarded.value.set(1.0);
  const std::uint64_t before = x.value.timestamp();
  tick();

  // Each refused: nothing changes, and the write gate's reason is sent at
  // once; a path that names no field is passed over without a word.
  struct Case {
    const char* data;
    const FieldBase* field;
    const char* reply;  // "" for none
  } refused[] = {
      {R"({"/readonly/value":2})", &readonly.value, R"({"event": "error", "data":{"/readonly/value":"read-only"}})"},
      {R"({"/guarded/value":2})", &guarded.value,
       R"({"event": "error", "data":{"/guarded/value":"its permission policy \"no such policy\" does not exist"}})"},
      {R"({"/x/format":"{:.1f}"})", &x.format,
       R"({"event": "error", "data":{"/x/format":"the field \"format\" is not writable"}})"},
      {R"({"/x/readonly":true})", &x.readonly,
       R"({"event": "error", "data":{"/x/readonly":"the field \"readonly\" is not writable"}})"},
      {R"({"/x":2})", &x.value, ""},
      {R"({"/nothing/value":2})", &x.value, ""},
  };
  for (const Case& c : refused) {
    // Taken per row, since the rows point at different fields; for a path that names no field,
    // x.value is the one watched for a stray write.
    const std::string value_before = c.field->toText();
    const std::uint64_t stamp_before = c.field->timestamp();
    const std::vector<std::string> replies = send(std::string(R"({"event":"set","data":)") + c.data + "}");
    // Comparing whole lists also catches a second, unexpected message. For "" the first character
    // is the terminator, which selects the empty list.
    EXPECT_EQ(replies, *c.reply ? std::vector<std::string>{c.reply} : std::vector<std::string>{}) << c.data;
    EXPECT_EQ(c.field->toText(), value_before) << c.data;
    EXPECT_EQ(c.field->timestamp(), stamp_before) << c.data;
  }

  // A successful write is silent, so no reply is expected here. label is writable like value,
  // though format and readonly were refused above.
  EXPECT_TRUE(send(R"({"event":"set","data":{"/x/value":2.5,"/x/label":"Beam"}})").empty());
  EXPECT_EQ(x.value.get(), 2.5);
  EXPECT_GT(x.value.timestamp(), before);
  EXPECT_EQ(x.label.get(), "Beam");

  // An equal value keeps the stamp.
  const std::uint64_t stamped = x.value.timestamp();
  // Without this tick the stamp would look the same even if the equal value were recorded again.
  tick();
  send(R"({"event":"set","data":{"/x/value":2.5}})");
  EXPECT_EQ(x.value.timestamp(), stamped);

  // Writability is asked at the moment of the write.
  readonly.readonly.set(false);
  send(R"({"event":"set","data":{"/readonly/value":7}})");
  EXPECT_EQ(readonly.value.get(), 7.0);
}

TEST_F(JSONSessionTest, AnIOThatANodeOwnsIsNotAClientsToSet) {
  x.value.set(1.0);
  // Once y has claimed x, a client's write is refused with the owner's path as the reason, and the
  // value stays 1.
  x.claimFor(y);
  EXPECT_EQ(send(R"({"event":"set","data":{"/x/value":2}})"),
            std::vector<std::string>{R"({"event": "error", "data":{"/x/value":"owned by /y"}})"});
  EXPECT_EQ(x.value.get(), 1.0);
}

TEST_F(JSONSessionTest, MalformedMessagesDoNothing) {
  x.value.set(1.0);
  send(R"({"event":"subscribe","data":{"/x/value":false}})");
  // The rows mix broken syntax with well-formed messages whose event is empty or unknown; "GET"
  // shows that event names are case-sensitive.
  for (const char* message : {R"({"event":get,"data":{}})", R"({"event":"","data":{}})", R"({"event":"GET"})",
                              R"({"data":{},"event":"unknown"})", "get", "", R"("event":"get")"}) {
    EXPECT_TRUE(send(message).empty()) << message;
  }
  EXPECT_EQ(session.fieldSubscriptionCount(), 1u);
  // A repeated member overwrites the earlier one.
  EXPECT_EQ(send(R"({"event":"set","event":"get"})").size(), 1u);
}

TEST_F(JSONSessionTest, PasswordTextNeverLeavesThroughASession) {
  const std::string secret = "s3cret-Pa55";
  password.value.set(secret);
  // A second session is needed because one session holds a field either plain or buffered, not
  // both.
  JSONSubscriptionSession buffered;
  std::vector<std::string> buffered_sent;
  buffered.writer_lambda = [&buffered_sent](StringView text, bool) { buffered_sent.push_back(text.str()); };
  send(R"({"event":"subscribe","data":{"/password/value":false}})");
  buffered.parseIncomingMessage(R"({"event":"subscribe","data":{"/password/value":true}})");
  buffered.parseIncomingMessage(R"({"event":"config","data":{"always_update":true}})");

  std::vector<std::string> all;
  for (int round = 0; round < 2; ++round) {
    tick();
    password.value.set(secret + std::to_string(round));
    // The stamp still tells the client when the password changed; the text itself goes out as "".
    const std::string entry = R"("/password/value":[["",)" + stamp(password.value) + "]]";
    EXPECT_EQ(update(), updateOf(entry));
    buffered.parseIncomingMessage(R"({"event":"get"})");
    ASSERT_FALSE(buffered_sent.empty());
    EXPECT_EQ(buffered_sent.back(), updateOf(entry));
  }
  // The search uses the common start of the texts set above, so it would find any of them in any
  // message, not just the last.
  for (const auto& message : buffered_sent) EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}

// Run under ThreadSanitizer (make tsan): a setter thread against a session
// that subscribes, re-subscribes and polls; the buffered subscribes grow the
// ring while the field records.
TEST_F(JSONSessionTest, SessionAndSettersOnTwoThreads) {
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 1; i <= 20000; ++i) {
      xtime::cached_ns.fetch_add(1000);
      x.value.set(i);
      y.value.set(-i);
      text.value.set(std::to_string(i));
    }
    done.store(true);
  });
  const char* subscriptions[] = {
      R"({"event":"subscribe","data":{"/x/value":true,"/y/value":false,"/text/value":true}})",
      R"({"event":"subscribe","data":{"/x/value":false,"/y/value":true,"/text/value":false}})",
      R"({"event":"subscribe","data":{}})",
  };
  std::size_t bytes = 0;
  // Both conditions count: at least 300 rounds even if the setter finishes early, and no stop
  // before it is done, so polling goes on for as long as it writes.
  for (int round = 0; round < 300 || !done.load(); ++round) {
    // The three messages switch the fields between buffered, plain and none, so subscriptions are
    // made and dropped while their fields record.
    send(subscriptions[round % 3]);
    for (const auto& message : get()) bytes += message.size();
  }
  setter.join();
  send(subscriptions[0]);
  // The loop may already have sent the newest values, so always_update makes sure that the final
  // get has something to show.
  send(R"({"event":"config","data":{"always_update":true}})");
  const std::string last = update();
  EXPECT_NE(last.find(R"("/text/value":[[")"), std::string::npos) << last;
  EXPECT_GT(bytes, 0u);
}

}  // namespace
