#include "test/Overload.h"

#include <sched.h>

#include <cstdint>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<Overload> Overload_registration("overload");

constexpr std::uint64_t kLines = 10000000000ull;
constexpr std::uint64_t kSteps = 10000000000ull;
constexpr std::size_t kTextLength = 100000;
// The stop flag is read once per this many steps of a text: often enough to
// end within a blink, rarely enough not to change the load.
constexpr std::uint64_t kStepsPerStopCheck = 1u << 20;

VTree overload_thinker(Overload* owner, const char* name) {
  return member::hooked(member::tree(owner, name).set("rate/value", "10"), Service::EVENT_PROCESS, [] {});
}

}  // namespace

Overload::Overload(const VTree& tree)
    : Component(tree), my_thinker(overload_thinker(this, "my_thinker")), my_thinker1(overload_thinker(this, "my_thinker1")) {
  for (std::thread& thread : loads_) thread = std::thread([this] { load(); });
}

Overload::~Overload() { endLoad(); }

void Overload::stop0() {
  endLoad();
  Component::stop0();
}

void Overload::endLoad() {
  stopping_.store(true, std::memory_order_relaxed);
  for (std::thread& thread : loads_)
    if (thread.joinable()) thread.join();
}

void Overload::load() {
  LOG("Starting Overload");
  while (!stopping_.load(std::memory_order_relaxed)) {
    for (std::uint64_t line = 0; line < kLines; ++line) {
      std::string text;
      for (std::uint64_t step = 0; step < kSteps; ++step) {
        if (text.size() < kTextLength) text.push_back(text.size() % 2 == 0 ? 'A' : 'a');
        if (step % kStepsPerStopCheck == 0 && stopping_.load(std::memory_order_relaxed)) return;
      }
      LOG("Random", text);
      if (stopping_.load(std::memory_order_relaxed)) return;
    }
    sched_yield();
  }
}
