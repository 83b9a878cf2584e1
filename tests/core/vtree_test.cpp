/*
 * Checks the attribute tree that nodes are configured with: ordered text keys, a parent pointer
 * and event subscribers. Setters turn their values into text and return the tree, so calls can be
 * chained. Merging lays a second tree over the first, which brings in its parent, its values and
 * copies of its subscribers.
 */
#include "core/VTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Vertex.h"

namespace {

TEST(VTree, SettersStoreTextsAndChildKeys) {
  VTree tree;
  // Setters that take a child's name store under a joined key: `setValue("rate", 5)` gives
  // "rate/value" the text "5".
  tree.set("name", "gain")
      .set("hidden", true)
      .set("readonly", false)
      .set("scale", 2.5)
      .set("count", 3)
      .set("label", std::string("Gain"))
      .setValue("rate", 5)
      .setLabel("rate", "Rate")
      .setHidden("rate", true)
      .setUnits("rate", "Hz")
      .setReadonly("rate", "true");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"name", "gain"},         {"hidden", "true"},      {"readonly", "false"},      {"scale", "2.5"},
      {"count", "3"},           {"label", "Gain"},       {"rate/value", "5"},        {"rate/label", "Rate"},
      {"rate/hidden", "true"},  {"rate/units", "Hz"},    {"rate/readonly", "true"},
  };
  // Comparing the sizes catches extra keys, which the loop over the expected ones would miss.
  EXPECT_EQ(tree.attributes().size(), expected.size());
  for (const auto& [key, value] : expected) {
    // `find` gives null for an unknown key, so this must stop the test before the pointer is used.
    ASSERT_NE(tree.find(key), nullptr) << key;
    EXPECT_EQ(*tree.find(key), value) << key;
  }
  tree.set("name", "other");
  EXPECT_EQ(*tree.find("name"), "other");
  EXPECT_EQ(tree.find("missing"), nullptr);
}

TEST(VTree, MergeTakesTheOtherParentAndValues) {
  Vertex parent;
  VTree defaults(&parent);
  defaults.set("label", "Default").set("units", "V");
  VTree config;  // null parent
  config.set("label", "Configured").set("name", "x");

  defaults.merge(config);
  // The parent is taken even when it is null, so the merge drops the one `defaults` had.
  EXPECT_EQ(defaults.parent(), nullptr);
  EXPECT_EQ(*defaults.find("label"), "Configured");
  EXPECT_EQ(*defaults.find("units"), "V");
  EXPECT_EQ(*defaults.find("name"), "x");

  VTree withParent(&parent);
  defaults.merge(withParent);
  EXPECT_EQ(defaults.parent(), &parent);
  // The second merge brought a parent but no keys, so label, units and name remain.
  EXPECT_EQ(defaults.attributes().size(), 3u);
}

// Nodes apply their keys in this order: defaults first, then what the
// configuration adds.
TEST(VTree, KeysKeepTheOrderTheyWereFirstSetIn) {
  VTree defaults;
  defaults.set("icon", "numerical").set("units", "V").set("value", 1);
  VTree config;
  config.set("name", "gain").set("value", 2).set("label", "Gain");
  // Overwriting keeps a key's place: "value" becomes 2 but stays third, "units" becomes mV but
  // stays second, and the new "name" and "label" go to the end.
  defaults.merge(config).set("units", "mV");
  std::vector<std::string> keys;
  for (const auto& [key, value] : defaults.attributes()) keys.push_back(key + "=" + value);
  EXPECT_EQ(keys, (std::vector<std::string>{"icon=numerical", "units=mV", "value=2", "name=gain", "label=Gain"}));
}

TEST(VTree, MergeAppendsSubscriberCopiesWithNewIds) {
  // Declared before the trees, whose subscribers refer to it.
  std::vector<std::string> calls;
  VTree receiving;
  receiving.events().get(EVENT_NODE_INITIALIZED).connect([&calls] { calls.push_back("receiving"); });
  VTree merged;
  merged.events().get(EVENT_NODE_INITIALIZED).connect([&calls] { calls.push_back("merged 1"); });
  merged.events().get(EVENT_NODE_INITIALIZED).connect([&calls] { calls.push_back("merged 2"); });
  merged.events().get(EVENT_NODE_STOPPING).connect([&calls] { calls.push_back("stopping"); });

  receiving.merge(merged);
  Event<>* initialized = receiving.events().find(EVENT_NODE_INITIALIZED);
  ASSERT_NE(initialized, nullptr);
  // The copies had ids 1 and 2 in their own tree; behind the receiver's 1 they become 2 and 3.
  EXPECT_EQ(initialized->ids(), (std::vector<std::uint64_t>{1, 2, 3}));
  initialized->emit();
  EXPECT_EQ(calls, (std::vector<std::string>{"receiving", "merged 1", "merged 2"}));
  // The receiver had no subscriber for this event, so the merge had to bring it in.
  ASSERT_NE(receiving.events().find(EVENT_NODE_STOPPING), nullptr);
  // The merged-in tree keeps its own subscriptions.
  EXPECT_EQ(merged.events().find(EVENT_NODE_INITIALIZED)->size(), 2u);

  // A copy is a value with its own subscriber copies.
  VTree copy = receiving;
  EXPECT_EQ(copy.events().find(EVENT_NODE_INITIALIZED)->size(), 3u);
}

}  // namespace
