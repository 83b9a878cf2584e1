/*
 * Turns a 32-bit raw count into a 64-bit total by noticing when the raw value falls, and shows the
 * total, the previous total and an overflow flag. The owner calls update() with each raw sample,
 * and reset() when the raw source restarts from 0.
 */
#include "products/hl340/HL340Count.h"

#include "core/member.h"
#include "formats/HTML.h"

HL340Count::HL340Count(const VTree& tree)
    : Component(tree),
      count(member::tree(this, "count").set("reset_button/hidden", "true").set("readonly", "true").set("value", "0")),
      last_count(member::tree(this, "last_count", "Last Count")
                     .set("reset_button/hidden", "true")
                     .set("hidden", "true")
                     .set("readonly", "true")
                     .set("value", "0")),
      overflow(member::tree(this, "overflow", "Overflow")
                   .set("hidden", "true")
                   .set("readonly", "true")
                   .set("value", "false")) {}

HL340Count::~HL340Count() = default;

void HL340Count::update(std::uint32_t raw) {
  std::uint64_t wraps = wraps_.load(std::memory_order_relaxed);
  // A raw value below the previous one is taken as one wrap of 2^32: last 4294967290, then 5,
  // gives 1 wrap and a total of 5 + 4294967296 = 4294967301.
  if (raw < last_raw_.exchange(raw, std::memory_order_relaxed)) wraps_.store(++wraps, std::memory_order_relaxed);
  if (wraps > 0 && !overflow.isTrue()) overflow.value.set(true);
  last_count.value.setAlways(count.value.get());
  count.value.setAlways(static_cast<std::uint64_t>(raw) + (wraps << 32));
}

void HL340Count::reset() {
  // Otherwise a first raw value below the old one would count as a wrap.
  last_raw_.store(0, std::memory_order_relaxed);
  wraps_.store(0, std::memory_order_relaxed);
  count.value.set(0);
  count.rate.value.set(0.0);
  last_count.value.set(0);
  last_count.rate.value.set(0.0);
  overflow.value.set(false);
}

bool HL340Count::hasOverflow() const { return overflow.isTrue(); }

HTML& HL340Count::renderContentHTML(HTML& element) const {
  HTML& section = element.addSection("grow-0", "Counter");
  HTML& content = section.addDiv("gaps");
  for (const IOBase* io : {static_cast<const IOBase*>(&count), static_cast<const IOBase*>(&last_count),
                           static_cast<const IOBase*>(&overflow)})
    io->renderPreviewHTML(content).addClass("bp5-inline");
  return element;
}
