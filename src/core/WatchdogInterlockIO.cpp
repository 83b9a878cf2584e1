/*
 * Reports a fault level from the time since the last tickle, through a condition handed to the
 * base interlock. started() and tickle() restart the timer and evaluate at once, and a change to
 * either limit evaluates again. The counter variant turns counter writes into tickles: a count
 * reaches tickle() only if it is the next one expected, wrapped at overflow_limit.
 */
#include "core/WatchdogInterlockIO.h"

#include "core/member.h"
#include "std/fmx.h"
#include "std/logging.h"

namespace {

// The change handler keeps the owner pointer, so the tree built here has to belong to a member of
// that owner.
VTree watchdog_time(WatchdogInterlockIO* owner, const char* name, const char* label, const char* detail) {
  VTree tree = member::tree(owner, name, label, detail).set("units", "s").set("permissions", "protected");
  tree.events().get(EVENT_VALUE_CHANGED).connect([owner] { owner->evaluate(); });
  return tree;
}

}  // namespace

// The condition reads members that are constructed after the base, so it must not run before they
// exist.
WatchdogInterlockIO::WatchdogInterlockIO(const VTree& tree)
    : InterlockIO(tree, Condition([this] {
                    // One reading of the timer serves both times.
                    tickle_timer.update();
                    const double elapsed = tickle_timer.value.get();
                    // The limit is tested first, so it wins when both times are exceeded. With a
                    // limit of 10 and a warning of 5, an elapsed time of 12 gives 1, 7 gives 2 and
                    // exactly 5 gives 0. An unset time switches its own test off.
                    if (!time_limit.value.isUnset() && elapsed > time_limit.value.get()) return 1;
                    if (!time_warning.value.isUnset() && elapsed > time_warning.value.get()) return 2;
                    return 0;
                  })),
      tickle_timer(member::tree(this, "tickle_timer", "Tickle Timer", "The time since the last tickle.")
                       .set("string_format/value", "")),
      time_limit(watchdog_time(this, "time_limit", "Time Limit",
                               "The time limit between tickles that, if exceeded, causes an error.")),
      time_warning(watchdog_time(this, "time_warning", "Time Warning",
                                 "The time limit between tickles that, if exceeded, causes a warning.")) {}

WatchdogInterlockIO::~WatchdogInterlockIO() = default;

void WatchdogInterlockIO::started() {
  InterlockIO::started();
  // Restarted before the evaluation, so that time spent before the start does not count against
  // the limits.
  tickle_timer.start();
  evaluate();
}

void WatchdogInterlockIO::tickle() {
  tickle_timer.start();
  evaluate();
}

void WatchdogInterlockIO::setPermissions(const std::string& policy) {
  InterlockIO::setPermissions(policy);
  time_limit.permissions.set(policy);
  time_warning.permissions.set(policy);
}

std::string WatchdogInterlockIO::conditionText() const {
  std::string text;
  fmx::format(text, "Time since last tickle > {0}{1}",
              fmx::Arguments().add(time_limit.value.get()).add(time_limit.units.get()));
  return text + InterlockIO::conditionText();
}

// --- tickled by a counter -------------------------------------------------------------

WatchdogCounterInterlockIO::WatchdogCounterInterlockIO(const VTree& tree)
    : WatchdogInterlockIO(tree),
      counter([this] {
        VTree count = member::tree(this, "counter", "Counter", "This counter is incremented by an external client.")
                          .set("value", "0")
                          .set("permissions", "protected");
        count.events().get(EVENT_VALUE_CHANGED).connect([this] { counted(); });
        return count;
      }()),
      overflow_limit([this] {
        VTree limit = member::tree(this, "overflow_limit", "Overflow Limit",
                                   "The counter will reset when it reaches this value.")
                          .set("value", "1000000")
                          .set("store", "interlocks")
                          .set("permissions", "protected");
        // A limit of 0 is reported here but stays stored; counted() checks for it again because a
        // remainder by 0 is undefined.
        limit.events().get(EVENT_VALUE_CHANGED).connect([this] {
          if (overflow_limit.value.get() == 0)
            LOG("Error: ", "Overflow limit 0 ignores every count of ", getPath(), ": it must be at least 1");
        });
        return limit;
      }()) {}

WatchdogCounterInterlockIO::~WatchdogCounterInterlockIO() = default;

void WatchdogCounterInterlockIO::counted() {
  const std::uint64_t modulus = overflow_limit.value.get();
  if (modulus == 0) return;
  const std::uint64_t count = counter.value.get();
  // With a limit of 1000000, the count after 999999 must be 0. A repeated or skipped count leaves
  // last_ as it was, so tickling resumes when the expected count arrives.
  std::uint64_t last = last_.load();
  // Two writers racing with the same next count tickle once.
  if (count != (last + 1) % modulus || !last_.compare_exchange_strong(last, count)) return;
  tickle();
}
