#include "devices/AverageIO.h"

#include <memory>
#include <mutex>

#include "core/member.h"
#include "formats/HTML.h"

// One averaging's running sum. 64 bits: 20-bit codes would overflow a 32-bit
// sum after a few thousand samples, well within one averaging. Not in the
// anonymous namespace: the averaging lambdas of the class template hold it.
struct AverageIOSum {
  std::mutex mutex;
  std::int64_t sum = 0;
  std::int64_t count = 0;
};

namespace {

VTree average_io_defaults(const VTree& tree) { return VTree().set("readonly", "true").set("icon", "").merge(tree); }

VTree average_io_button(Vertex* owner, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(owner, name, label, detail).set("icon", icon).set("hidden", "true");
}

}  // namespace

template <typename T>
AverageIO<T>::AverageIO(const VTree& tree, IO<T>& observed)
    : AnalogIO(average_io_defaults(tree)),
      observed_(observed),
      average_button(average_io_button(this, "average_button", "Zero", "locate",
                                       "Sets the value to the current average value.")),
      clear_button(average_io_button(this, "clear_button", "Clear", "cross", "Clears the zero value to 0.")),
      collect_button(average_io_button(this, "collect_button", "Collect", "bring-data",
                                       "Collect the current average value.")) {
  average_button.get(EVENT_IO_PRESSED).connect([this] { Node::post([this] { average(); }); });
  clear_button.get(EVENT_IO_PRESSED).connect([this] { value.set(0.0); });
  collect_button.get(EVENT_IO_PRESSED).connect([this] { get(EVENT_COLLECT).emit(); });
}

template <typename T>
AverageIO<T>::~AverageIO() = default;

template <typename T>
void AverageIO<T>::average() {
  auto running = std::make_shared<AverageIOSum>();
  Disconnector subscription = observed_.get(EVENT_VALUE_CHANGED).connect([this, running] {
    std::int64_t mean = 0;
    {
      std::lock_guard<std::mutex> lock(running->mutex);
      running->sum += static_cast<std::int64_t>(observed_.value.get());
      running->count += 1;
      mean = running->sum / running->count;
    }
    value.set(static_cast<double>(mean));
  });
  // The disconnector holds the event only weakly: an IO gone by then is
  // simply not reached.
  Node::setTimeout(kAveragingMs, [subscription] { subscription(); });
}

template <typename T>
HTML& AverageIO<T>::renderInputHTML(HTML& element) const {
  HTML& group = element.addDiv("bp5-control-group compact");
  average_button.renderInlineHTML(group);
  clear_button.renderInlineHTML(group);
  collect_button.renderInlineHTML(group);
  return group;
}

template class AverageIO<int>;
