// The console's link to the treatment control system: its IOs, the state
// table with its colours, the authorization predicates and what "never
// written" means for them, the page content, and the read-only link IOs
// against the browser's writes (live-data "set" and the "/io" files).

#include "products/hl340/HL340TCS.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/IOServer.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "std/platform/mounts.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;

// Builds the tree node that a link is constructed from. The parent passed in decides where the
// link sits: under the nameless-path console of the fixture its path comes out as
// "/treatment_controller".
VTree hl340_tcs_console_tree(Vertex* parent) {
  return named(parent, "treatment_controller").set("hidden", "true");
}

// The link is built on a tree that points at the console, so the console has to be declared first:
// members are constructed in this order and destroyed in the reverse one.
struct Hl340Tcs : test::ClockedTest {
  Component console{named(nullptr, "hl340")};
  HL340TCS tcs{hl340_tcs_console_tree(&console)};

  void SetUp() override {
    ClockedTest::SetUp();
    console.init();
  }
  // A later write needs a later stamp to be told apart.
  template <typename T>
  void write(IO<T>& io, T value) {
    tick();
    io.value.set(value);
  }
};

TEST_F(Hl340Tcs, DefaultsChildrenAndTheirDetails) {
  EXPECT_EQ(tcs.getPath(), "/treatment_controller");
  EXPECT_EQ(tcs.getLabel(), "Treatment Control System");
  EXPECT_EQ(tcs.detail.get(), "Montitors the state of the treatment control system.");
  EXPECT_EQ(tcs.icon.get(), "desktop");
  EXPECT_TRUE(tcs.hidden.get());

  struct Child {
    const IOBase* io;
    const char* name;
    const char* label;
    const char* detail;
  };
  // The children have different value types, so the table holds them as base pointers and one loop
  // can check the attributes they share.
  const Child children[] = {
      {&tcs.tdcs_state, "tdcs_state", "TDCS State",
       "External device state: 'idle', 'ready', 'beam on', 'pause' or 'complete'."},
      {&tcs.tcs_ready_permit_granted, "tcs_ready_permit_granted", "Ready Permit",
       "The HL340's current ready permit : true: granted, false: not granted"},
      {&tcs.authorization_code, "authorization_code", "Authorization Code",
       "Authorization code from external control system to HL340. Integer bitmask format. BIT0 : CLINICAL AUTH, "
       "BIT1: SERVICE AUTH"},
      {&tcs.session_id_int, "session_id_int", "Session ID Int",
       "The universally unique identifier for this dose session. Integer format."},
  };
  for (const Child& c : children) {
    SCOPED_TRACE(c.name);
    // Compares addresses, not contents: the name has to lead to the very member that the
    // predicates and the tests use.
    EXPECT_EQ(tcs.findChild(c.name), c.io);
    EXPECT_EQ(c.io->getLabel(), c.label);
    EXPECT_EQ(c.io->detail.get(), c.detail);
    // Written by the treatment control system alone.
    EXPECT_TRUE(c.io->readonly.get());
    // The link itself is hidden, but that attribute is not handed down to its children.
    EXPECT_FALSE(c.io->hidden.get());
    // Never written until the control system writes it.
    EXPECT_TRUE(c.io->isUnset());
  }
  // Unset, they read as the values the link starts from.
  EXPECT_EQ(tcs.authorization_code.value.get(), 0);
  EXPECT_EQ(tcs.session_id_int.value.get(), 0);
  EXPECT_FALSE(tcs.tcs_ready_permit_granted.value.get());
  // The link's state is the component's own, hidden.
  EXPECT_TRUE(tcs.state.hidden.get());
}

TEST_F(Hl340Tcs, TdcsStateTableWithColoursAndNoStateBeforeTheFirstWrite) {
  // The control loop evaluates before the control system has written
  // anything: the state stays unset and no predicate holds.
  console.evaluate();
  console.updateOutputs();
  EXPECT_TRUE(tcs.state.isUnset());
  // Code 0 stands for "idle" in the table below, so a zero that nobody has written must not be
  // taken for a report from the control system.
  EXPECT_FALSE(tcs.isIdle() || tcs.isReady() || tcs.isBeamOn() || tcs.isPaused() || tcs.isComplete());

  struct Case {
    int tdcs;
    const char* state;
    const char* colour;
    bool idle, ready, beam_on, paused, complete;
  };
  // The rows run in turn on one link, so each also tests the move from the row before. The codes
  // -1 and 5 lie just outside the valid range 0 to 4, and the closing 2 shows that the link
  // recovers from "error" by a valid write alone.
  const Case cases[] = {
      {0, "idle", "gray", true, false, false, false, false},
      {1, "ready", "orange", false, true, false, false, false},
      {2, "beam on", "blue", false, false, true, false, false},
      {3, "pause", "red", false, false, false, true, false},
      {4, "complete", "green", false, false, false, false, true},
      {9, "error", "red", false, false, false, false, false},
      {-1, "error", "red", false, false, false, false, false},
      {5, "error", "red", false, false, false, false, false},
      {2, "beam on", "blue", false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tdcs);
    // The write itself moves the state, without a control-loop tick.
    write(tcs.tdcs_state, c.tdcs);
    EXPECT_EQ(tcs.state.value.get(), c.state);
    EXPECT_EQ(tcs.state.color.get(), c.colour);
    EXPECT_EQ(tcs.isIdle(), c.idle);
    EXPECT_EQ(tcs.isReady(), c.ready);
    EXPECT_EQ(tcs.isBeamOn(), c.beam_on);
    EXPECT_EQ(tcs.isPaused(), c.paused);
    EXPECT_EQ(tcs.isComplete(), c.complete);
  }
}

TEST_F(Hl340Tcs, TheControlLoopMendsAStateSetBehindTheLinksBack) {
  // Code 3 gives "pause" in red. The next two lines overwrite the shown state while the code stays
  // 3, so no new write arrives to correct it and the evaluation has to derive it again.
  write(tcs.tdcs_state, 3);
  tcs.state.value.set("idle");
  tcs.state.color.set("gray");
  console.evaluate();
  EXPECT_EQ(tcs.state.value.get(), "pause");
  EXPECT_EQ(tcs.state.color.get(), "red");
}

TEST_F(Hl340Tcs, TreatmentAuthorization) {
  // Code and permit are integers here so that -1 can stand for an IO left unwritten, which a bool
  // could not express beside granted and not granted.
  struct Case {
    const char* what;
    int code;  // -1: never written
    int session;
    int permit;  // -1: never written
    bool authorized;
  };
  // Bit 0 is needed but is not enough: 3 (binary 11) and 1 pass, 2 (binary 10) lacks it, and 5
  // (binary 101) has it but is refused for its extra bit 2. The first row holds everything needed,
  // and each refused row departs from it in a single input, so that input must be the cause.
  const Case cases[] = {
      {"clinical and service, session, permit", 3, 7, 1, true},
      {"clinical only", 1, 7, 1, true},
      {"service only", 2, 7, 1, false},
      {"clinical with an unknown bit", 5, 7, 1, false},
      {"no bit", 0, 7, 1, false},
      {"session id 0", 3, 0, 1, false},
      {"negative session id", 3, -4, 1, false},
      {"permit not granted", 3, 7, 0, false},
      {"permit never written", 3, 7, -1, false},
      {"code never written", -1, 7, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A written IO would stay written for the next row, so each case gets a fresh console and
    // link. From the fixture it uses just the clocked write.
    Component console_of_case{named(nullptr, "hl340")};
    HL340TCS link{hl340_tcs_console_tree(&console_of_case)};
    console_of_case.init();
    if (c.code >= 0) write(link.authorization_code, c.code);
    // The session id is written in every case; -4 is a real value here and not a marker for "never
    // written".
    write(link.session_id_int, c.session);
    // A permit of 0 is written as false, which is a different case from -1, where the write is
    // skipped and the IO stays unset.
    if (c.permit >= 0) write<bool>(link.tcs_ready_permit_granted, c.permit == 1);
    EXPECT_EQ(link.isTreatmentAuthorized(), c.authorized);
  }
}

TEST_F(Hl340Tcs, UnauthorizedOnlyForAWrittenZero) {
  // Never written: neither authorized nor unauthorized.
  EXPECT_FALSE(tcs.isUnauthorized());
  EXPECT_FALSE(tcs.isTreatmentAuthorized());
  write(tcs.authorization_code, 0);
  EXPECT_TRUE(tcs.isUnauthorized());
  write(tcs.authorization_code, 1);
  EXPECT_FALSE(tcs.isUnauthorized());
  // The two predicates are not opposites. A service-only code of 2 is not "unauthorized", although
  // the table above shows that it does not authorize treatment either.
  write(tcs.authorization_code, 2);
  EXPECT_FALSE(tcs.isUnauthorized());
  write(tcs.authorization_code, 0);
  EXPECT_TRUE(tcs.isUnauthorized());
}

TEST_F(Hl340Tcs, ContentIsTheFourLinkIOsInline) {
  HTML content("main");
  tcs.renderContentHTML(content);
  // Stops the test on a wrong count, since the loop below indexes four children.
  ASSERT_EQ(content.childCount(), 4u) << test::written(content);
  const char* const paths[] = {"/treatment_controller/tdcs_state", "/treatment_controller/tcs_ready_permit_granted",
                               "/treatment_controller/authorization_code", "/treatment_controller/session_id_int"};
  for (std::size_t i = 0; i < 4; ++i) {
    const HTML& preview = content.child(i);
    SCOPED_TRACE(test::written(preview));
    EXPECT_NE(test::attr(preview, "class").find("bp5-inline"), std::string::npos);
    const std::vector<std::string> found = test::paths_of(preview);
    // Calling front() on an empty vector is undefined, so a preview without any path has to end
    // the test here.
    ASSERT_FALSE(found.empty());
    // A preview may hold several paths; the first one must belong to the IO itself, which also
    // fixes the order of the four.
    EXPECT_EQ(found.front(), paths[i]);
  }
}

TEST_F(Hl340Tcs, TheLastEvaluationFollowsTheLatestWrite) {
  // The protocol server writes while the control loop evaluates.
  std::atomic<bool> writing{true};
  // Evaluates without pause on a second thread, so that evaluations overlap the writes below at
  // arbitrary points.
  std::thread loop([&] {
    while (writing.load()) tcs.onEvaluate();
  });
  // Runs through the five valid codes and ends on 19999 % 5 = 4, "complete". The write of 3 that
  // follows is therefore a real change, and an evaluation still working from the 4 could overwrite
  // "pause" with the older state.
  for (int i = 0; i < 20000; ++i) tcs.tdcs_state.value.set(i % 5);
  tcs.tdcs_state.value.set(3);
  // The flag drops after the last write and the state is read after the join, so no evaluation is
  // still under way when the result is checked.
  writing.store(false);
  loop.join();
  EXPECT_EQ(tcs.state.value.get(), "pause");
  EXPECT_EQ(tcs.state.color.get(), "red");
}

// The browser's two ways of writing, against the link under a root.
class Hl340TcsBrowserWrites : public test::ClockedTest {
 protected:
  // The IO server and the link are both built under the root before it is initialised. The wait
  // matters because the tests write to files under "/io", which need the server attached.
  void SetUp() override {
    ClockedTest::SetUp();
    root = std::make_unique<test::TestRoot>();
    io_server = std::make_unique<IOServer>(named(root.get(), "io_server"));
    tcs = std::make_unique<HL340TCS>(hl340_tcs_console_tree(root.get()));
    root->init();
    ASSERT_TRUE(test::wait_until([&] { return io_server->isAttached(); }));
    // Gives the session somewhere to send its outgoing messages; they are dropped, as the tests
    // look at the link alone.
    session.writer_lambda = [](StringView, bool) {};
  }
  // The link and the server were built with the root as parent, so they go before it, and the root
  // is stopped before any of them is destroyed.
  void TearDown() override {
    root->stop();
    tcs.reset();
    io_server.reset();
    root.reset();
    ClockedTest::TearDown();
  }
  // Wraps the data in a "set" event as the browser sends it. The argument is pasted in unquoted,
  // so it must already be a valid JSON object.
  void liveSet(const std::string& data) { session.parseIncomingMessage(R"({"event":"set","data":)" + data + "}"); }

  test::DeviceRoot device_root;
  std::unique_ptr<test::TestRoot> root;
  std::unique_ptr<IOServer> io_server;
  std::unique_ptr<HL340TCS> tcs;
  JSONSubscriptionSession session;
  const resmgr::client_info root_client{0, 0};
};

TEST_F(Hl340TcsBrowserWrites, NoBrowserWriteReachesTheLink) {
  // Together these values would authorize treatment and report "beam on", so a write that got
  // through would show in the checks below.
  liveSet(R"({"/treatment_controller/tdcs_state/value":2,
              "/treatment_controller/tcs_ready_permit_granted/value":true,
              "/treatment_controller/authorization_code/value":1,
              "/treatment_controller/session_id_int/value":7})");
  // The three file writes address the link at different depths: a single value, a whole IO that
  // tries to clear its read-only attribute in the same object, and the whole component with nested
  // children.
  mounts::write_file("/io/treatment_controller/authorization_code/value.json", "3", root_client);
  mounts::write_file("/io/treatment_controller/session_id_int.json", R"({"readonly":false,"value":9})", root_client);
  mounts::write_file("/io/treatment_controller.json",
                     R"({"tcs_ready_permit_granted":{"value":true},"tdcs_state":{"value":2}})", root_client);
  // And neither can a write lift the read-only attribute first.
  liveSet(R"({"/treatment_controller/authorization_code/readonly":false})");
  liveSet(R"({"/treatment_controller/authorization_code/value":1})");

  for (const IOBase* io : {static_cast<const IOBase*>(&tcs->tdcs_state),
                           static_cast<const IOBase*>(&tcs->tcs_ready_permit_granted),
                           static_cast<const IOBase*>(&tcs->authorization_code),
                           static_cast<const IOBase*>(&tcs->session_id_int)}) {
    SCOPED_TRACE(io->getPath());
    // Checks for "unset" and not for a value, so that even a write equal to the starting value
    // would be noticed.
    EXPECT_TRUE(io->isUnset());
    EXPECT_TRUE(io->readonly.get());
  }
  EXPECT_FALSE(tcs->isTreatmentAuthorized());
  EXPECT_FALSE(tcs->isBeamOn());
  EXPECT_TRUE(tcs->state.isUnset());

  // The control system's own writes still land (the protocol server sets
  // the value past the read-only attribute).
  tick();
  tcs->authorization_code.value.set(1);
  tcs->session_id_int.value.set(7);
  tcs->tcs_ready_permit_granted.value.set(true);
  // Shows that the refusals above came from the blocked writes: with the same code, session and
  // permit set directly, the link does authorize.
  EXPECT_TRUE(tcs->isTreatmentAuthorized());
  // A browser cannot take the authorization back either.
  liveSet(R"({"/treatment_controller/authorization_code/value":0})");
  EXPECT_TRUE(tcs->isTreatmentAuthorized());
}

}  // namespace
