// Fields are set on the control loop and read by sessions and the display on
// other threads; these tests run both sides at once. They are meant to be run
// under ThreadSanitizer too (make tsan), which reports any unprotected access.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Field.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/ValueField.h"
#include "core/subs/FieldSubscriptionBuffered.h"
#include "formats/FormatXML.h"
#include "std/xtime.h"
#include "support/WaitUntil.h"

namespace {

constexpr int kSets = 20000;

class FieldThreads : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = xtime::cached_ns.load(); }
  void TearDown() override { xtime::cached_ns.store(saved_); }

 private:
  std::uint64_t saved_ = 0;
};

// Reads "[v,t]" items of a JSON sample list and checks that every time is
// the value times 1000, as the writers below stamp them, and that values rise.
struct SampleCheck {
  long long last = 0;
  int items = 0;
  int faults = 0;

  void scan(const std::string& json) {
    const char* p = json.c_str();
    while ((p = std::strchr(p, '[')) != nullptr) {
      long long value = 0;
      unsigned long long time = 0;
      if (std::sscanf(p, "[%lld,%llu]", &value, &time) == 2) {
        ++items;
        // An update with nothing new repeats the current sample, so a value
        // may come again; it must never go back.
        if (time != static_cast<unsigned long long>(value) * 1000ull || value < last) {
          ADD_FAILURE() << "sample [" << value << "," << time << "] after " << last;
          ++faults;
        }
        last = value;
      }
      ++p;
    }
  }
};

TEST_F(FieldThreads, ReadersSeeWholeValuesAndMatchingTimeStamps) {
  Field<double> number;
  Field<std::string> text;
  Field<std::vector<int>> list;
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (int i = 1; i <= kSets; ++i) {
      xtime::cached_ns.store(1000ull * i);
      number.set(i);
      text.set(std::to_string(i) + std::string(40, 'x'));  // past the small-string buffer
      list.set(std::vector<int>(8, i));
    }
    done = true;
  });

  auto reader = [&](int& faults) {
    while (!done) {
      std::string out;
      number.writeJSONSample(out);
      long long value = 0;
      unsigned long long time = 0;
      if (std::sscanf(out.c_str(), "[%lld,%llu]", &value, &time) != 2 || time != 1000ull * value) {
        ADD_FAILURE() << "number sample " << out;
        ++faults;
      }

      out.clear();
      const std::uint64_t stamp = text.writeTextSample(out, '|');
      if (stamp != 0 && std::to_string(stamp / 1000) + std::string(40, 'x') != out.substr(0, out.find('|'))) {
        ADD_FAILURE() << "text sample " << out;
        ++faults;
      }

      std::vector<int> copy = list.get();
      for (int element : copy)
        if (element != copy.front()) {
          ADD_FAILURE() << "list element " << element << " after " << copy.front();
          ++faults;
        }
      list.toJSON();
      text.toText();
      number.age();
    }
  };
  int faults1 = 0, faults2 = 0;
  std::thread r1(reader, std::ref(faults1));
  std::thread r2(reader, std::ref(faults2));
  writer.join();
  r1.join();
  r2.join();
  EXPECT_EQ(faults1, 0);
  EXPECT_EQ(faults2, 0);
  EXPECT_EQ(number.get(), kSets);
}

TEST_F(FieldThreads, RingResizedAndReleasedWhileTheOwnerRecords) {
  ValueField<double> value;
  std::atomic<int> sessionsDone{0};
  std::atomic<bool> recording{false};

  // Records until both sessions are through (bounded all the same).
  std::thread writer([&] {
    for (int i = 1; i <= 50'000'000 && sessionsDone < 2; ++i) {
      xtime::cached_ns.store(1000ull * i);
      value.set(i);
      recording = true;
      if (i % 64 == 0) std::this_thread::yield();
    }
  });

  // A session that keeps re-subscribing with two ring lengths, polling in
  // between, as browsers come and go.
  auto session = [&](std::uint32_t first, std::uint32_t second, SampleCheck& total) {
    // A loaded machine may start the sessions long before the writer, or
    // leave it waiting: rounds go on (bounded) until samples came through.
    test::wait_until([&] { return recording.load(); });
    SubscriptionOptions options;
    for (int round = 0; round < 40 || (total.items == 0 && round < 40000); ++round) {
      auto a = value.subscribeBuffered(options, round % 2 ? first : second);
      auto b = value.subscribeBuffered(options, round % 2 ? second : first);
      SampleCheck checkA, checkB;
      for (int poll = 0; poll < 5; ++poll) {
        std::string outA, outB;
        a->beginUpdate();
        b->beginUpdate();
        if (a->hasUpdate()) a->writeJSON(outA);
        if (b->hasUpdate()) b->writeJSON(outB);
        a->endUpdate();
        b->endUpdate();
        checkA.scan(outA);
        checkB.scan(outB);
        std::this_thread::yield();
      }
      total.faults += checkA.faults + checkB.faults;
      total.items += checkA.items + checkB.items;
    }
    ++sessionsDone;
  };
  SampleCheck check1, check2;
  std::thread s1(session, 2048u, 7382u, std::ref(check1));
  std::thread s2(session, 7382u, 16u, std::ref(check2));
  s1.join();
  s2.join();
  writer.join();
  EXPECT_EQ(check1.faults, 0);
  EXPECT_EQ(check2.faults, 0);
  EXPECT_GT(check1.items + check2.items, 0);
  EXPECT_EQ(value.history().readers(), 0u);
  EXPECT_EQ(value.history().length(), 0u);
}

TEST_F(FieldThreads, SubscribersComeAndGoWhileTheFieldNotifies) {
  Field<int> value;
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread writer([&] {
    for (int i = 1; i <= kSets; ++i) {
      xtime::cached_ns.store(1000ull * i);
      value.set(i);
    }
    done = true;
  });
  std::thread subscriber([&] {
    while (!done) {
      Disconnector off = value.get(EVENT_VALUE_CHANGED).connect([&calls] { ++calls; });
      std::this_thread::yield();
      off();
    }
  });
  writer.join();
  subscriber.join();
  EXPECT_EQ(value.get(), kSets);
  EXPECT_TRUE(value.get(EVENT_VALUE_CHANGED).empty());
}

TEST_F(FieldThreads, TwoWritersOfOneFieldLeaveAWholeValue) {
  Field<double> number;
  Field<std::string> text;
  xtime::cached_ns.store(5000);
  auto writer = [&](int sign) {
    for (int i = 1; i <= kSets / 4; ++i) {
      number.set(sign * i);
      text.set(std::string(40, sign > 0 ? 'p' : 'n'));
    }
  };
  std::thread a(writer, 1);
  std::thread b(writer, -1);
  a.join();
  b.join();
  const double last = number.get();
  EXPECT_TRUE(last == kSets / 4 || last == -kSets / 4);
  const std::string value = text.get();
  EXPECT_TRUE(value == std::string(40, 'p') || value == std::string(40, 'n'));
  EXPECT_EQ(number.toJSONSample(), "[" + std::to_string(static_cast<int>(last)) + ",5000]");
}

// A field holds no event until somebody subscribes, so the first subscriber
// creates it while the owner may be setting the field: neither the
// subscription nor the changes after it may be lost. The configuration is
// built and started first, as the device does before any session comes.
TEST_F(FieldThreads, SubscribersAfterStartSeeTheChangesOfABuiltConfiguration) {
  xtime::cached_ns.store(1000);
  constexpr int kIOs = 16;
  std::string xml = "<node name=\"top\">";
  for (int i = 0; i < kIOs; ++i) xml += "<analog_io name=\"a" + std::to_string(i) + "\" value=\"0\"/>";
  xml += "<string_io name=\"s\" value=\"start\"/></node>";
  FormatXML format(xml);
  std::unique_ptr<Node> top(static_cast<Node*>(format.flushToVertex(nullptr)));
  ASSERT_TRUE(top);
  top->init();
  std::vector<IO<double>*> ios;
  for (int i = 0; i < kIOs; ++i) {
    ios.push_back(dynamic_cast<IO<double>*>(top->findChild("a" + std::to_string(i))));
    ASSERT_NE(ios.back(), nullptr);
    // Nobody has subscribed yet: the value field has no event to fire.
    EXPECT_EQ(ios.back()->value.find(EVENT_VALUE_CHANGED), nullptr);
  }
  auto* text = dynamic_cast<IO<std::string>*>(top->findChild("s"));
  ASSERT_NE(text, nullptr);

  // The owner sets every value over and over while the subscriptions come.
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    for (int round = 1; !stop.load(); ++round) {
      xtime::cached_ns.store(1000ull + static_cast<std::uint64_t>(round));
      for (IO<double>* io : ios) io->value.set(round);
      text->value.set(round % 2 ? "odd" : "even");
    }
  });

  std::vector<std::atomic<int>> calls(kIOs + 1);
  std::vector<Disconnector> offs;
  // Two threads subscribe to each value at once: both reach the one event.
  std::thread second([&] {
    for (int i = 0; i < kIOs; ++i) offs.push_back(ios[i]->get(EVENT_VALUE_CHANGED).connect([&calls, i] { ++calls[i]; }));
  });
  std::vector<Disconnector> mine;
  for (int i = 0; i < kIOs; ++i) mine.push_back(ios[i]->get(EVENT_VALUE_CHANGED).connect([&calls, i] { ++calls[i]; }));
  mine.push_back(text->get(EVENT_VALUE_CHANGED).connect([&calls] { ++calls[kIOs]; }));
  second.join();
  EXPECT_TRUE(test::wait_until([&] {
    for (auto& count : calls)
      if (count.load() < 10) return false;
    return true;
  }));
  stop = true;
  owner.join();

  // Every value's one event carries both subscribers, each called per change.
  for (int i = 0; i < kIOs; ++i) {
    EXPECT_EQ(ios[i]->value.get(EVENT_VALUE_CHANGED).size(), 2u) << i;
    const int before = calls[i].load();
    xtime::cached_ns.store(xtime::cached_ns.load() + 1);
    ios[i]->value.set(-1.0);
    EXPECT_EQ(calls[i].load(), before + 2) << i;
  }
  for (auto& off : offs) off();
  for (auto& off : mine) off();
  top->deleteDynamicChildren();
}

}  // namespace
