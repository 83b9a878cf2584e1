// The operations of the hardware entries on their simulated instruments:
// announcing, the asynchronous and synchronous commands, and their faults.

#include <cstring>

#include "LegacyFixture.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;

// What the completion functions of these tests were called with.
struct Completions {
  // Guards both vectors. complete() appends to them under one lock, so equal indexes belong to the
  // same call.
  std::mutex mutex;
  std::vector<CVN_Return> results;
  std::vector<std::thread::id> threads;

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return results.size();
  }
};
// The completion function receives nothing but the result, so it has to reach its store through a
// static object.
Completions& completions() {
  static Completions all;
  return all;
}
void complete(CVN_Return result) {
  auto& all = completions();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.results.push_back(result);
  all.threads.push_back(std::this_thread::get_id());
}

class OperationsTest : public LegacyFixture {
 protected:
  void SetUp() override {
    // The store outlives each test, so results of the previous one would otherwise be counted in
    // the next.
    std::lock_guard<std::mutex> lock(completions().mutex);
    completions().results.clear();
    completions().threads.clear();
  }
};

TEST_F(OperationsTest, AnnounceWritesTheIdentityIntoTheCallersBufferAndNoFurther) {
  startStandard();
  // The buffer with guard bytes behind it.
  constexpr std::size_t kGuard = 64;
  std::vector<char> memory(kAnnounceBufferSize + kGuard, '#');

  // The first identity has 17 characters; the second, with 70000, tries the limit of the buffer.
  for (const std::string& identity : {std::string("ALPHA serial 0042"), std::string(70000, 'x')}) {
    SCOPED_TRACE(identity.size());
    instrument("alpha")->setIdentity(identity);
    CVN_Return result{};
    // The caller passes the buffer's address as an integer in word3; memory must therefore outlive
    // the call.
    result.word3 = reinterpret_cast<std::intptr_t>(memory.data());
    ASSERT_TRUE(device("alpha")->Announce(result));
    EXPECT_EQ(result.code, 0);
    // One place is kept for the terminating zero, so at most kAnnounceBufferSize - 1 characters of
    // the identity arrive.
    const std::size_t written = std::min(identity.size(), kAnnounceBufferSize - 1);
    EXPECT_EQ(std::string(memory.data()), identity.substr(0, written));
    // The last 64 characters lie behind the announced size and must still be the '#' they were
    // filled with.
    EXPECT_EQ(std::string(memory.end() - kGuard, memory.end()), std::string(kGuard, '#'));
  }
  // Without a buffer the announce still answers.
  CVN_Return bare{};
  EXPECT_TRUE(device("alpha")->Announce(bare));
}

TEST_F(OperationsTest, AFailingAnnounceAnswersFalseWithTheGivenCodeAndText) {
  startStandard();
  // The final 1 limits the fault to one call, which is why the second announce below succeeds.
  instrument("beta")->faults().fail("Announce", 17, "No answer from device", 1);
  std::vector<char> buffer(kAnnounceBufferSize, '\0');
  CVN_Return result{};
  result.word3 = reinterpret_cast<std::intptr_t>(buffer.data());
  EXPECT_FALSE(device("beta")->Announce(result));
  EXPECT_EQ(result.code, 17);
  EXPECT_STREQ(result.text, "No answer from device");
  // The text of the failure goes into the result; the caller's buffer keeps its initial zero.
  EXPECT_EQ(buffer[0], '\0');
  CVN_Return again{};
  EXPECT_TRUE(device("beta")->Announce(again));
}

TEST_F(OperationsTest, AnnounceAllCallsItsCallbackOncePerDevice) {
  startStandard();
  instrument("alpha")->setIdentity("ALPHA");
  instrument("beta")->faults().fail("Announce", 5, "Busy", 1);
  CVNDeviceG2::AnnounceAll(system.get(), complete);
  // alpha, beta and gamma are the devices; loops and boards are not.
  ASSERT_TRUE(test::wait_until([] { return completions().size() >= 3; }));
  // Three completions have arrived by now; the pause gives a surplus fourth one time to show up
  // before the exact count is checked.
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(completions().mutex);
  ASSERT_EQ(completions().results.size(), 3u);
  // The results come in the order alpha, beta, gamma. With no buffer handed in, the identity is
  // found in the text, and beta's failure does not keep gamma from being announced.
  EXPECT_EQ(completions().results[0].code, 0);
  EXPECT_STREQ(completions().results[0].text, "ALPHA");
  EXPECT_EQ(completions().results[1].code, 5);
  EXPECT_STREQ(completions().results[1].text, "Busy");
  EXPECT_EQ(completions().results[2].code, 0);
}

TEST_F(OperationsTest, InitiateAndAbortCompleteLaterOnALibraryThread) {
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  instrument("alpha")->faults().fail("Abort", 23, "Abort refused", 1);
  // Holding the completions' lock keeps the completion from landing before
  // the calls have returned.
  {
    // complete() needs this mutex to store a result, so a library thread has to wait there until
    // the block ends.
    std::lock_guard<std::mutex> lock(completions().mutex);
    EXPECT_TRUE(alpha->Initiate(1, complete));
    EXPECT_TRUE(alpha->Abort(1, complete));
    // Reads the vector directly: size() would lock the mutex that this thread already holds.
    EXPECT_TRUE(completions().results.empty());
  }
  ASSERT_TRUE(test::wait_until([] { return completions().size() >= 2; }));
  std::lock_guard<std::mutex> lock(completions().mutex);
  // The completions keep the order of the calls: Initiate first with 0, then Abort with its 23.
  // Abort itself returned true above, since its fault is reported only through the callback.
  EXPECT_EQ(completions().results[0].code, 0);
  EXPECT_EQ(completions().results[1].code, 23);
  EXPECT_STREQ(completions().results[1].text, "Abort refused");
  for (auto id : completions().threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(OperationsTest, ABoardsInitiateHasCompletedWhenItReturns) {
  startStandard();
  auto* card = dynamic_cast<CVNBoard*>(hardware("alpha/boards/card"));
  ASSERT_NE(card, nullptr);
  CVN_Return result{};
  EXPECT_TRUE(card->Initiate(result));
  EXPECT_EQ(result.code, 0);
  // The log is read straight after the call without waiting, as the board's command is
  // synchronous.
  EXPECT_EQ(bench->calls().back(), "alpha/boards/card.Initiate()");
  instrument("alpha/boards/card")->faults().fail("Initiate", 9, "Board busy", 1);
  CVN_Return failed{};
  EXPECT_FALSE(card->Initiate(failed));
  EXPECT_EQ(failed.code, 9);
  EXPECT_STREQ(failed.text, "Board busy");
}

TEST_F(OperationsTest, SynchronousOperationsFailWithTheGivenCodeAndText) {
  startStandard();
  // ConfigureXMLFile and UploadMap read this file, so without it their first, fault-free call
  // would fail.
  root.write("/root/config/map.xml", "<map/>");
  CVNDeviceG2* alpha = device("alpha");
  auto* card = dynamic_cast<CVNBoard*>(hardware("alpha/boards/card"));
  auto* loop = system->GetLoops().front();
  struct Case {
    const char* instrument;
    const char* operation;
    std::function<bool(CVN_Return&)> call;
  };
  // In each row the operation string must be the name under which the fault switch knows the
  // method that the lambda calls. The lambdas capture local variables by reference and are run
  // only within this test.
  const std::vector<Case> cases = {
      {"alpha", "AddHostToUpdateList", [&](CVN_Return& r) { return alpha->AddHostToUpdateList(r); }},
      {"alpha", "ClearError", [&](CVN_Return& r) { return alpha->ClearError(r); }},
      {"alpha", "ArmMap", [&](CVN_Return& r) { return alpha->ArmMap(r); }},
      {"alpha", "InitiateMap", [&](CVN_Return& r) { return alpha->InitiateMap(1, 2, r); }},
      {"alpha", "ConfigureXMLFile", [&](CVN_Return& r) { return alpha->ConfigureXMLFile("/root/config/map.xml", 0, r); }},
      {"alpha", "UploadMap", [&](CVN_Return& r) { return alpha->UploadMap("/root/config/map.xml", r); }},
      {"alpha/boards/card", "Connect", [&](CVN_Return& r) { return card->Connect(r); }},
      {"alpha/boards/card", "Abort", [&](CVN_Return& r) { return card->Abort(r); }},
      {"loop", "Connect", [&](CVN_Return& r) { return loop->Connect(r); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    CVN_Return ok{};
    // Each operation runs once without a fault, so that the failure below can only come from the
    // switch. For ClearError that is true with code 0, then false with -31 and "ClearError
    // refused".
    EXPECT_TRUE(c.call(ok));
    EXPECT_EQ(ok.code, 0);
    instrument(c.instrument)->faults().fail(c.operation, -31, std::string(c.operation) + " refused", 1);
    CVN_Return failed{};
    EXPECT_FALSE(c.call(failed));
    EXPECT_EQ(failed.code, -31);
    EXPECT_EQ(std::string(failed.text), std::string(c.operation) + " refused");
  }
}

TEST_F(OperationsTest, FilesSentToTheInstrumentStayUnderTheDeviceRoot) {
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  CVN_Return missing{};
  // A path under the root whose file does not exist gives the same code as the escaping paths
  // below, so the code alone does not tell the two apart.
  EXPECT_FALSE(alpha->UploadMap("/root/config/none.xml", missing));
  EXPECT_EQ(missing.code, CVN_FILE_ERROR);
  for (const auto& escape : root.escapes("victim.txt")) {
    SCOPED_TRACE(escape);
    CVN_Return result{};
    EXPECT_FALSE(alpha->ConfigureXMLFile(escape.c_str(), 0, result));
    EXPECT_EQ(result.code, CVN_FILE_ERROR);
  }
}

}  // namespace
}  // namespace legacy_test
