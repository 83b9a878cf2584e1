/*
 * Plays a HID service with one touch panel for clients in the same process. A client connects,
 * asks for announcements, attaches to the device and then receives reports. Callbacks are queued
 * by post() and run one at a time on the worker thread in run(). mutex_ guards the clients and the
 * queue, and delivery_ is held around a callback so that disconnect() can wait for it.
 */
#include "sim/HidService.h"

#include <algorithm>

namespace sim {

namespace {

// The panel's pixels from a raw value as its client reads them: single
// precision, truncated toward zero.
int hid_panel_pixels(std::uint16_t raw, float scale) { return static_cast<int>(static_cast<float>(raw) * scale); }

// The smallest raw value whose pixels (counted from the far edge) are
// `pixels`: the exact inverse, whatever the rounding of the scale.
std::uint16_t hid_raw_for(int pixels, float scale) {
  // The division is only a first guess, which the two loops correct by steps of one. For 8 pixels
  // at 0.08 the result is 100, since 99 gives 7.92 and truncates to 7.
  int raw = static_cast<int>(static_cast<float>(pixels) / scale);
  while (raw > 0 && hid_panel_pixels(static_cast<std::uint16_t>(raw - 1), scale) >= pixels) --raw;
  while (raw < 0xFFFF && hid_panel_pixels(static_cast<std::uint16_t>(raw), scale) < pixels) ++raw;
  return static_cast<std::uint16_t>(raw);
}

constexpr float kHidScaleX = 0.08f;
constexpr float kHidScaleY = 0.048f;

}  // namespace

HidService& HidService::instance() {
  static HidService service;
  return service;
}

HidService::HidService() {
  HidCollection input;
  input.usage_page = 0x0D;  // digitizer
  input.usage = 0x04;       // touch screen
  input.input_report = true;
  input.buttons = 1;
  HidCollection top;
  top.usage_page = 0x0D;
  top.usage = 0x04;
  top.children.push_back(input);
  devices_.push_back(HidDevice{kTouchVendor, kTouchProduct, 0x0100, {top}});
  // The thread starts last, when devices_ is complete. Nothing here changes devices_ afterwards,
  // which is why it is read without the lock.
  thread_ = std::thread([this] { run(); });
}

HidService::~HidService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

int HidService::connect(std::uint32_t vendor, std::uint32_t product, std::uint32_t version, HidListener* listener,
                        int* error) {
  // The fault is taken first, so it is used up and reported even when the listener is null.
  // Connecting announces nothing; that takes a call to announce().
  if (const int failure = connect_fault_.take(); failure != 0 || !listener) {
    if (error) *error = failure != 0 ? failure : EINVAL;
    return -1;
  }
  int connection = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = nextClient_++;
    clients_[connection] = Client{vendor, product, version, listener, {}};
  }
  if (error) *error = 0;
  return connection;
}

void HidService::announce(int connection) {
  std::uint32_t vendor = 0, product = 0, version = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = clients_.find(connection);
    if (found == clients_.end()) return;
    // The filter is copied out because post() locks mutex_ itself and would deadlock if it were
    // still held.
    vendor = found->second.vendor;
    product = found->second.product;
    version = found->second.version;
  }
  for (int number = 0; number < static_cast<int>(devices_.size()); ++number) {
    const HidDevice& device = devices_[static_cast<std::size_t>(number)];
    if (device.vendor != vendor || device.product != product) continue;
    if (version != kAnyVersion && device.version != version) continue;
    post([this, connection, number] {
      HidListener* target = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The client is looked up again on delivery, as it may have disconnected while the work
        // was queued.
        const auto found = clients_.find(connection);
        if (found != clients_.end()) target = found->second.listener;
      }
      if (target) target->inserted(number);
    });
  }
}

void HidService::disconnect(int connection) {
  // Same lock order as the worker: delivery_, then mutex_. Once this returns, the listener gets no
  // further call and may be destroyed. A listener must not call it from its own callback, where
  // the worker already holds delivery_.
  std::lock_guard<std::mutex> delivering(delivery_);
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.erase(connection);
}

const HidDevice* HidService::device(int number) const {
  if (number < 0 || number >= static_cast<int>(devices_.size())) return nullptr;
  return &devices_[static_cast<std::size_t>(number)];
}

bool HidService::attach(int connection, int device) {
  if (!this->device(device)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(connection);
  if (found == clients_.end()) return false;
  std::vector<int>& attached = found->second.attached;
  // Attaching twice succeeds but keeps one entry.
  if (std::find(attached.begin(), attached.end(), device) == attached.end()) attached.push_back(device);
  return true;
}

void HidService::report(const std::vector<std::uint8_t>& data) {
  post([this, data] {
    // Targets are chosen on delivery, not on posting, and called without mutex_, so a listener may
    // call attach() from its callback.
    std::vector<HidListener*> targets;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [number, client] : clients_)
        if (std::find(client.attached.begin(), client.attached.end(), kTouchPanel) != client.attached.end())
          targets.push_back(client.listener);
    }
    for (HidListener* target : targets) target->report(kTouchPanel, data);
  });
}

void HidService::touch(bool pressed, std::uint16_t raw_x, std::uint16_t raw_y) {
  // One button byte, then x and y with the low byte first: a press at 0x1234, 0x0102 is sent as 01
  // 34 12 02 01.
  report({static_cast<std::uint8_t>(pressed ? 1 : 0), static_cast<std::uint8_t>(raw_x & 0xFF),
          static_cast<std::uint8_t>(raw_x >> 8), static_cast<std::uint8_t>(raw_y & 0xFF),
          static_cast<std::uint8_t>(raw_y >> 8)});
}

// The raw axis runs against the screen: x at kPanelWidth gives raw 0, and x at 0 gives the largest
// value.
std::uint16_t HidService::rawX(int x) { return hid_raw_for(kPanelWidth - std::clamp(x, 0, kPanelWidth), kHidScaleX); }

std::uint16_t HidService::rawY(int y) { return hid_raw_for(kPanelHeight - std::clamp(y, 0, kPanelHeight), kHidScaleY); }

bool HidService::idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The work under way has already left the queue, so busy_ must be tested too.
  return queue_.empty() && !busy_;
}

void HidService::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void HidService::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Work still queued at this point is dropped.
    if (stopping_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // mutex_ is released before delivery_ is taken; holding both in the other order could deadlock
    // with disconnect().
    lock.unlock();
    {
      // A disconnect waits here for the call under way to return.
      std::lock_guard<std::mutex> delivering(delivery_);
      work();
    }
    lock.lock();
    busy_ = false;
  }
}

}  // namespace sim
