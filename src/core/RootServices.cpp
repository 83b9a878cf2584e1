#include "core/RootServices.h"

#include <atomic>
#include <thread>

namespace {

// Sequentially consistent on both sides: a hold that counted itself before
// the root was cleared is seen by uninstall's wait, and a hold that counted
// itself after finds no root.
std::atomic<RootServices*> installed_root{nullptr};
std::atomic<std::uint64_t> holders{0};

}  // namespace

RootServices::Hold::Hold() {
  holders.fetch_add(1);
  root_ = installed_root.load();
}

RootServices::Hold::~Hold() { holders.fetch_sub(1); }

bool RootServices::isInstalled() { return installed_root.load() != nullptr; }

RootServices::~RootServices() { uninstall(); }

void RootServices::install() { installed_root.store(this); }

void RootServices::uninstall() {
  RootServices* expected = this;
  if (!installed_root.compare_exchange_strong(expected, nullptr)) return;
  while (holders.load() != 0) std::this_thread::yield();
}
