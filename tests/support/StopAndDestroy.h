#pragma once
// A started node keeps context threads that run until its stop passes, and a
// derived part of it is gone before its base's destructor could stop them.
// The program stops its tree before destroying it; a test that destroys a
// started product does the same here.

#include <memory>

#include "core/Context.h"

namespace test {

// `general`, when given, is the root's loop on which the product's runs go
// on: it ends after the stop passes (which may still wait for it) and before
// the destruction. A fixture passes it in its tear-down only.
template <typename T>
void stop_and_destroy(std::unique_ptr<T>& node, Context* general = nullptr) {
  if (node && node->isInitialized()) node->stop();
  if (general) {
    general->stop();
    general->join();
  }
  node.reset();
}

}  // namespace test
