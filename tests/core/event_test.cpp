/*
 * Pins down how subscriptions behave in Event and in EventMap, which looks events up by id. Ids
 * count up from one within an event, subscribers run in that order, and a Disconnector removes
 * just the subscription it came from. Subscribers may connect and disconnect while an emit is
 * running, and a new one waits for the next emit. Copies draw new ids, whereas a move carries ids
 * and disconnectors along. The threaded tests join their threads before checking exact counts.
 */
#include "core/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "std/StringView.h"

namespace {

TEST(Event, SubscribersRunInOrderWithIdsFromOne) {
  Event<> event;
  std::string calls;
  Disconnector a = event.connect([&] { calls += "a"; });
  Disconnector b = event.connect([&] { calls += "b"; });
  event.connect([&] { calls += "c"; });
  EXPECT_EQ(a.id(), 1u);
  EXPECT_EQ(b.id(), 2u);
  event.emit();
  EXPECT_EQ(calls, "abc");
  EXPECT_EQ(event.ids(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(Event, DisconnectorRemovesItsSubscriptionOnce) {
  Event<> event;
  int calls = 0;
  Disconnector first = event.connect([&] { calls += 1; });
  event.connect([&] { calls += 10; });
  first();
  first();  // nothing left to remove, and the other subscriber stays
  event.emit();
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(event.size(), 1u);
  // Ids are never reused, so a later subscription is not hit either.
  event.connect([&] { calls += 100; });
  first();
  event.emit();
  // The first emit added 10, the second 10 + 100. Had the stale disconnector hit the new
  // subscription, the total would be 20.
  EXPECT_EQ(calls, 120);
}

TEST(Event, DisconnectorOutlivingItsEventDoesNothing) {
  Disconnector stale;
  {
    // The inner scope ends the event's life while the disconnector made from it lives on.
    Event<> event;
    stale = event.connect([] {});
  }
  stale();  // must not touch freed memory (checked by the sanitizer builds)
  Disconnector empty;
  empty();
}

TEST(Event, EmptyFunctionRaisesBadFunctionCall) {
  Event<> event;
  // Connecting an empty function is accepted; the error surfaces only when the emit calls it.
  event.connect(std::function<void()>());
  EXPECT_THROW(event.emit(), std::bad_function_call);
}

TEST(Event, ChangesDuringEmit) {
  Event<> event;
  std::string calls;
  // Both are declared up front because the subscribers capture them by reference and they are
  // assigned only once connect returns.
  Disconnector self, later;
  // a removes itself, b removes c before c's turn, b also subscribes d.
  self = event.connect([&] {
    calls += "a";
    // This removes the subscription whose function is still running, so the emit has to keep that
    // function alive until it returns.
    self();
  });
  event.connect([&] {
    calls += "b";
    later();
    event.connect([&] { calls += "d"; });
  });
  later = event.connect([&] { calls += "c"; });
  event.emit();
  EXPECT_EQ(calls, "ab");  // d joined during the emit: first called next time
  calls.clear();
  event.emit();
  // Now a and c are gone and the first d has its turn. b calls the used-up disconnector again
  // without effect and connects a second d, which would first run in a third emit.
  EXPECT_EQ(calls, "bd");
}

TEST(Event, ResubscribeIdiom) {
  // The owner keeps the disconnector and calls it before subscribing again,
  // also from inside the subscriber itself.
  Event<> event;
  // Starts as a function that does nothing, so that the first subscribe can call it like any later
  // one.
  std::function<void()> unsubscribe = [] {};
  int calls = 0;
  std::function<void()> subscribe = [&] {
    unsubscribe();
    unsubscribe = event.connect([&] {
      ++calls;
      subscribe();
    });
  };
  subscribe();
  for (int i = 0; i < 5; ++i) event.emit();
  // Each emit runs the one current subscription, which replaces itself. The replacement waits for
  // the next emit; if it ran in the same one, the first emit would never end.
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(event.size(), 1u);
}

TEST(Event, ArgumentsReachEverySubscriber) {
  Event<StringView> event;
  std::vector<std::string> seen;
  event.connect([&](StringView path) { seen.push_back(path.str() + "1"); });
  event.connect([&](StringView path) { seen.push_back(path.str() + "2"); });
  event.emit("/a/b");
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/b1", "/a/b2"}));
}

TEST(Event, MoveTakesOverCounterSubscribersAndDisconnectors) {
  Event<> source;
  int calls = 0;
  Disconnector first = source.connect([&] { calls += 1; });
  source.connect([&] { calls += 2; });
  Event<> moved(std::move(source));
  // Made by source, yet it has to remove the subscriber from the event that took it over, which
  // leaves only the one adding 2.
  first();
  moved.emit();
  EXPECT_EQ(calls, 2);
  // Two ids were drawn before the move, so the next is 3 even though id 1 has been freed.
  EXPECT_EQ(moved.connect([] {}).id(), 3u);
}

TEST(Event, CopiesDrawNewIds) {
  Event<> from;
  std::string calls;
  from.connect([&] { calls += "x"; });
  from.connect([&] { calls += "y"; });
  Event<> into;
  into.connect([&] { calls += "a"; });
  into.appendCopies(from);
  // The copies had ids 1 and 2 in their own event. Here 1 already belongs to a, so they become 2
  // and 3 and no two subscriptions share an id.
  EXPECT_EQ(into.ids(), (std::vector<std::uint64_t>{1, 2, 3}));
  into.emit();
  EXPECT_EQ(calls, "axy");

  Event<> copy(into);
  calls.clear();
  copy.emit();
  EXPECT_EQ(calls, "axy");
  EXPECT_EQ(copy.ids(), (std::vector<std::uint64_t>{1, 2, 3}));
}

// Hands lookups of EVENT_VALUE_CHANGED to another map and keeps the other ids itself. The
// non-const find uses get, so it creates the event over there when it is absent, while the const
// one only looks. The other map is not owned and must be set before that id is looked up.
struct ForwardingMap : EventMap {
  EventMap* other = nullptr;
  Event<>* find(Events id) override {
    return id == EVENT_VALUE_CHANGED ? &other->get(id) : EventMap::find(id);
  }
  const Event<>* find(Events id) const override {
    return id == EVENT_VALUE_CHANGED ? other->find(id) : EventMap::find(id);
  }
};

TEST(EventMap, FindGetAndOverriddenLookups) {
  EventMap map;
  EXPECT_EQ(map.find(EVENT_NODE_INITIALIZED), nullptr);
  Event<>& created = map.get(EVENT_NODE_INITIALIZED);
  EXPECT_EQ(map.find(EVENT_NODE_INITIALIZED), &created);
  EXPECT_EQ(&map.get(EVENT_NODE_INITIALIZED), &created);
  map.emit(EVENT_NODE_STOPPING);  // absent: nothing created
  EXPECT_EQ(map.find(EVENT_NODE_STOPPING), nullptr);

  // get goes through the overridden find, so the subscription lands in the
  // other map.
  EventMap value;
  ForwardingMap io;
  io.other = &value;
  int calls = 0;
  io.get(EVENT_VALUE_CHANGED).connect([&] { ++calls; });
  value.emit(EVENT_VALUE_CHANGED);
  EXPECT_EQ(calls, 1);
  // The forwarding map gained no event of its own, so the subscription exists once, in the other
  // map.
  EXPECT_TRUE(io.eventIds().empty());
}

TEST(EventMap, AppendCopiesKeepsOrderWithNewIds) {
  EventMap into, from;
  std::string calls;
  into.get(EVENT_NODE_INITIALIZED).connect([&] { calls += "r"; });
  from.get(EVENT_NODE_INITIALIZED).connect([&] { calls += "m1"; });
  from.get(EVENT_NODE_INITIALIZED).connect([&] { calls += "m2"; });
  // The target has no event under this id, so appendCopies has to create one as well as extend the
  // existing one.
  from.get(Events(23)).connect([&] { calls += "q"; });
  into.appendCopies(from);
  into.emit(EVENT_NODE_INITIALIZED);
  into.emit(Events(23));
  EXPECT_EQ(calls, "rm1m2q");
  EXPECT_EQ(into.find(EVENT_NODE_INITIALIZED)->ids(), (std::vector<std::uint64_t>{1, 2, 3}));

  EventMap copy(into);
  calls.clear();
  copy.emit(EVENT_NODE_INITIALIZED);
  EXPECT_EQ(calls, "rm1m2");
}

// Emitters on several threads while others subscribe and unsubscribe: a
// subscriber that stays connected sees every emit, the transient ones never
// break the walk. Meant for the ThreadSanitizer build as much as for this one.
TEST(Event, ConcurrentEmitConnectAndDisconnect) {
  Event<> event;
  std::atomic<int> steady{0};
  std::atomic<int> transient{0};
  // Connected before the threads start, so no emit can miss it: 3 * 20000 = 60000 calls are
  // expected.
  event.connect([&] { steady.fetch_add(1, std::memory_order_relaxed); });
  constexpr int emitters = 3, emits = 20000, churners = 2, churns = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < emitters; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < emits; ++i) event.emit();
    });
  for (int t = 0; t < churners; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < churns; ++i) {
        Disconnector d = event.connect([&] { transient.fetch_add(1, std::memory_order_relaxed); });
        // How often a transient subscriber is called before this depends on timing, so that count
        // is gathered but not checked.
        d();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(steady.load(), emitters * emits);
  EXPECT_EQ(event.size(), 1u);
  // The counter tells the ids handed out, not the live subscriptions: 1 + 2 * 2000 = 4001. Two
  // threads drawing the same id would leave it short.
  EXPECT_EQ(event.counter(), 1u + churners * churns);
}

TEST(EventMap, ConcurrentGetAndFind) {
  EventMap map;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int id = 0; id < 500; ++id) {
        if (t % 2) {
          map.get(Events(id)).connect([] {});
        } else if (map.find(Events(id))) {
          found.fetch_add(1);
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(map.eventIds().size(), 500u);
  // Threads 1 and 3 each connect once per id. If both created the event for the same id, one
  // subscription would be lost with the replaced event and the size would be 1.
  for (int id = 0; id < 500; ++id) EXPECT_EQ(map.find(Events(id))->size(), 2u);
}

}  // namespace
