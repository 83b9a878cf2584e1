#include "web/SessionManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct CountingSession : ISession {
  void close() override { closes.fetch_add(1); }
  std::atomic<int> closes{0};
};

TEST(SessionManagerTest, IdsCountsAndClosing) {
  std::vector<std::size_t> counts;
  auto manager = std::make_shared<SessionManager>([&counts](std::size_t count) { counts.push_back(count); });
  std::vector<std::shared_ptr<CountingSession>> sessions;
  for (int i = 0; i < SessionManager::kIdRange; ++i) sessions.push_back(std::make_shared<CountingSession>());

  // Ids from 1 up, reported after each registration.
  struct Step {
    int registrations;
    int first_id, last_id, next_id;
  } steps[] = {{1, 1, 1, 2}, {298, 2, 299, 300}, {1, 300, 300, 1}};
  int registered = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.registrations; ++i) {
      const int id = manager->registerSession(sessions[registered++]);
      if (i == 0) {
        EXPECT_EQ(id, step.first_id);
      }
      if (i == step.registrations - 1) {
        EXPECT_EQ(id, step.last_id);
      }
    }
    EXPECT_EQ(manager->nextId(), step.next_id);
    EXPECT_EQ(counts.back(), static_cast<std::size_t>(registered));
  }

  // Every id from the next one on is taken: no id, nothing added or reported.
  auto extra = std::make_shared<CountingSession>();
  EXPECT_EQ(manager->addSession(extra, [] {}, true), 0);
  EXPECT_EQ(manager->size(), 300u);
  EXPECT_EQ(counts.size(), 300u);

  // A freed id is found again; the search wraps only by the next id.
  manager->removeSession(150);
  EXPECT_EQ(counts.back(), 299u);
  EXPECT_EQ(manager->addSession(extra, [] {}, true), 150);
  EXPECT_EQ(manager->nextId(), 151);
  // The search runs over 300 values from the next id, past 300 if need be.
  manager->removeSession(1);
  EXPECT_EQ(manager->addSession(extra, [] {}, true), 301);
  EXPECT_EQ(manager->nextId(), 1);

  // closeAll closes each live session once, forgets all and reports nothing.
  sessions[5].reset();  // gone already: skipped
  const std::size_t reports = counts.size();
  manager->closeAll();
  EXPECT_EQ(manager->size(), 0u);
  EXPECT_EQ(counts.size(), reports);
  EXPECT_EQ(extra->closes.load(), 2);  // ids 150 and 301
  for (int i = 0; i < SessionManager::kIdRange; ++i) {
    if (!sessions[i]) continue;
    EXPECT_EQ(sessions[i]->closes.load(), i == 0 || i == 149 ? 0 : 1) << i;  // ids 1 and 150 were removed
  }
}

TEST(SessionManagerTest, ExpiryByKindAndActivity) {
  auto manager = std::make_shared<SessionManager>();
  EXPECT_EQ(manager->httpTimeout(), 30u);
  EXPECT_EQ(manager->websocketTimeout(), 30u);
  manager->setHttpTimeout(3600);
  manager->setWebsocketTimeout(0);
  auto session = std::make_shared<CountingSession>();
  int http_expired = 0, websocket_expired = 0;
  manager->addSession(session, [&] { ++http_expired; }, false);
  const int websocket = manager->addSession(session, [&] { ++websocket_expired; }, true);
  manager->expireSessions();
  EXPECT_EQ(http_expired, 0);
  EXPECT_EQ(websocket_expired, 1);
  // Expiry only reports: the entry stays until its session removes it.
  EXPECT_EQ(manager->size(), 2u);

  manager->setWebsocketTimeout(1);
  manager->touchSession(websocket);
  manager->touchSession(999);  // unknown: ignored
  manager->expireSessions();
  EXPECT_EQ(websocket_expired, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  manager->expireSessions();
  EXPECT_EQ(websocket_expired, 2);
}

// Run under ThreadSanitizer (make tsan): registrations, touches, expiry and
// removals on two threads while a third closes everything.
TEST(SessionManagerTest, OperationsFromSeveralThreads) {
  std::atomic<std::size_t> last_count{0};
  auto manager = std::make_shared<SessionManager>([&](std::size_t count) { last_count.store(count); });
  manager->setWebsocketTimeout(0);
  auto session = std::make_shared<CountingSession>();
  std::atomic<int> expired{0};
  auto worker = [&] {
    for (int i = 0; i < 2000; ++i) {
      const int id = manager->addSession(session, [&expired] { expired.fetch_add(1); }, i % 2 == 0);
      manager->touchSession(id);
      if (i % 10 == 0) manager->expireSessions();
      if (id != 0 && i % 3 != 0) manager->removeSession(id);
    }
  };
  std::thread a(worker), b(worker);
  std::thread closer([&] {
    for (int i = 0; i < 200; ++i) {
      manager->closeAll();
      std::this_thread::yield();
    }
  });
  a.join();
  b.join();
  closer.join();
  manager->closeAll();
  EXPECT_EQ(manager->size(), 0u);
  EXPECT_GT(session->closes.load(), 0);
  EXPECT_GT(expired.load(), 0);
}

}  // namespace
