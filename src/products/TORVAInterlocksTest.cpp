#include "products/TORVAInterlocksTest.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

VTree torva_interlocks_defaults(const VTree& tree) {
  // The offsets of the dose tests are set through the configuration only.
  return VTree()
      .set("dose_strip_interlock/offset/hidden", "true")
      .set("dose_hcc_interlock/offset/hidden", "true")
      .merge(tree);
}

}  // namespace

// --- one test ---------------------------------------------------------------------------

VTree TORVAInterlocksTest::TestInterlock::announcing(VTree tree) {
  tree.events().get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
  return tree;
}

TORVAInterlocksTest::TestInterlock::TestInterlock(const VTree& tree)
    : Node(tree),
      enabled(announcing(member::tree(this, "enabled", "Enabled").set("value", "false").set("hidden", "true"))) {}

TORVAInterlocksTest::TestInterlock::~TestInterlock() = default;

HTML& TORVAInterlocksTest::TestInterlock::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  // The switch shows in the summary line although "enabled" is hidden.
  enabled.renderPreviewHTML(summary);
  return summary;
}

HTML& TORVAInterlocksTest::TestInterlock::renderContentHTML(HTML& element) const {
  for (const IOBase* io : getVisibleChildIOs()) io->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

TORVAInterlocksTest::GaussianInterlock::GaussianInterlock(const VTree& tree)
    : TestInterlock(tree),
      control_point_index(announcing(
          member::tree(this, "control_point_index", "Control Point Index", "Control Point Index").set("value", "0"))),
      delta_position(announcing(member::tree(this, "delta_position", "Delta Position",
                                             "Output position will be added with the delta position")
                                    .set("value", "0"))),
      delta_sigma(announcing(
          member::tree(this, "delta_sigma", "Delta Sigma", "Output sigma will be added with the delta sigma")
              .set("value", "0"))) {}

TORVAInterlocksTest::GaussianInterlock::~GaussianInterlock() = default;

TORVAInterlocksTest::DoseInterlock::DoseInterlock(const VTree& tree)
    : TestInterlock(tree),
      control_point_index(announcing(
          member::tree(this, "control_point_index", "Control Point Index", "Control Point Index").set("value", "0"))),
      gain(announcing(
          member::tree(this, "gain", "Gain", "Toltal dose will scale up with this gain").set("value", "1"))),
      offset(announcing(member::tree(this, "offset", "Offset", "Toltal dose will added with this offset")
                            .set("value", "0")
                            .set("units", "V"))) {}

TORVAInterlocksTest::DoseInterlock::~DoseInterlock() = default;

// --- the holder -------------------------------------------------------------------------

TORVAInterlocksTest::TORVAInterlocksTest(const VTree& tree)
    : Node(torva_interlocks_defaults(tree)),
      gaussian_interlock(member::tree(this, "gaussian_interlock", "Gaussian Interlock")),
      dose_strip_interlock(member::tree(this, "dose_strip_interlock", "Dose Strip Interlock")),
      dose_hcc_interlock(member::tree(this, "dose_hcc_interlock", "Dose HCC Interlock")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

TORVAInterlocksTest::~TORVAInterlocksTest() = default;

void TORVAInterlocksTest::onInitialized() {
  // Decided once: a test hidden now is never announced by the holder.
  forEachChildNode<TestInterlock>([this](TestInterlock* test) {
    if (test->hidden.get()) return;
    test->get(EVENT_VALUE_CHANGED).connect([this] { emit(EVENT_VALUE_CHANGED); });
  });
}

bool TORVAInterlocksTest::isEnabled() const {
  bool any = false;
  forEachChildNode<TestInterlock>([&any](TestInterlock* test) { any = any || test->isOn(); });
  return any;
}

HTML& TORVAInterlocksTest::renderContentHTML(HTML& element) const {
  forEachChildNode<TestInterlock>([&element](TestInterlock* test) {
    if (!test->hidden.get()) test->renderDetailsHTML(element);
  });
  return element;
}
