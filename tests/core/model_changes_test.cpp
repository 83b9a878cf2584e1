// The count of the object model's changes, which kept pages are checked
// against: every change moves it, nothing else does, and it never goes back.

#include "core/model_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "support/ClockedTest.h"

namespace {

class ModelChangesTest : public test::ClockedTest {
 protected:
  Node top{VTree().set("name", "top")};
  AnalogIO level{VTree(&top).set("name", "level")};
  StringIO note{VTree(&top).set("name", "note")};
};

TEST_F(ModelChangesTest, EveryChangeMovesTheCountAndNothingElse) {
  std::unique_ptr<Node> added;
  level.value.set(1.5);
  note.value.set("first");
  struct Case {
    const char* what;
    std::function<void()> act;
    bool moves;
  };
  const std::vector<Case> cases{
      {"a number set", [&] { level.value.set(2.5); }, true},
      {"the same number again", [&] { level.value.set(2.5); }, false},
      {"a text set", [&] { note.value.set("second"); }, true},
      {"the same text again", [&] { note.value.set("second"); }, false},
      {"an attribute set", [&] { level.label.set("Level"); }, true},
      {"a value read", [&] { (void)level.value.get(); }, false},
      {"a node that joins", [&] { added = std::make_unique<Node>(VTree(&top).set("name", "added")); }, true},
      {"a node renamed", [&] { added->name.set("moved"); }, true},
      {"a node that leaves", [&] { added.reset(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = model_changes::count();
    c.act();
    // Other threads of the process may count too: only "moved" is certain.
    if (c.moves) EXPECT_GT(model_changes::count(), before);
  }
  // Nothing but changes moves it: of a few tries, one finds the count still.
  bool still = false;
  for (int attempt = 0; attempt < 20 && !still; ++attempt) {
    const std::uint64_t before = model_changes::count();
    level.value.set(2.5);
    (void)level.value.get();
    still = model_changes::count() == before;
  }
  EXPECT_TRUE(still);
}

TEST_F(ModelChangesTest, TheCountsOfAThreadThatEndedStay) {
  // A thread counts in a slot of its own; when it ends, its counts stay in
  // the sum, also those it makes in its last destructors.
  struct SetsOnExit {
    AnalogIO* io = nullptr;
    ~SetsOnExit() {
      if (io) io->value.set(99.0);
    }
  };
  const std::uint64_t before = model_changes::count();
  std::thread writer([this] {
    // Made before the thread's first count, so destroyed after its slot.
    static thread_local SetsOnExit last;
    last.io = &level;
    for (int i = 1; i <= 100; ++i) level.value.set(static_cast<double>(i));
  });
  writer.join();
  EXPECT_GE(model_changes::count(), before + 101);
  EXPECT_EQ(level.value.get(), 99.0);
}

}  // namespace
