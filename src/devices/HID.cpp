#include "devices/HID.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"
#include "std/platform/hid_client.h"

namespace {

NodeFactory::Registration<HID> HID_registration("hid");

constexpr std::uint32_t kHidTouchVendor = 0x0461;
constexpr std::uint32_t kHidTouchProduct = 0x0022;
constexpr std::uint16_t kHidConnectWait = 60;

// The node the service's callbacks serve, and the lock that keeps it alive
// while a callback uses it.
std::mutex hid_served_mutex;
HID* hid_served = nullptr;

VTree hid_defaults(const VTree& tree) {
  VTree copy = tree;
  copy.set("label", "HID");
  return copy;
}

}  // namespace

// The service's callbacks; they reach the served node's private members.
struct HIDCallbacks {
  static void insertion(hid_client::Connection* connection, hid_client::Device* device) {
    hid_client::Collection** collections = nullptr;
    std::uint16_t count = 0;
    if (hid_client::get_collections(device, nullptr, &collections, &count) != 0) return;
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint16_t page = 0, usage = 0;
      hid_client::collection_usage(collections[i], &page, &usage);
      hid_client::Collection** children = nullptr;
      std::uint16_t childCount = 0;
      if (hid_client::get_collections(device, collections[i], &children, &childCount) != 0 || childCount == 0) continue;
      hid_client::ReportInstance* instance = nullptr;
      if (hid_client::get_report_instance(children[0], 0, hid_client::kInputReport, &instance) != 0) continue;
      std::uint32_t buttons = 0;
      hid_client::num_buttons(instance, &buttons);
      hid_client::Report* report = nullptr;
      if (hid_client::report_attach(connection, device, instance, 0, 4 * buttons, &report) != 0) continue;
      std::lock_guard<std::mutex> lock(hid_served_mutex);
      if (hid_served) {
        hid_served->reportInstance_ = instance;
        hid_served->report_ = report;
      }
      return;
    }
  }

  static void report(hid_client::Connection*, hid_client::Report*, const void* data, std::uint32_t length,
                     std::uint32_t, void*) {
    std::lock_guard<std::mutex> lock(hid_served_mutex);
    if (hid_served) hid_served->handleReport(static_cast<const std::uint8_t*>(data), length);
  }
};

HID::HID(const VTree& tree)
    : Service(hid_defaults(tree)),
      x(member::tree(this, "x").set("value", "0").set("units", "px").set("readonly", "true")),
      y(member::tree(this, "y").set("value", "0").set("units", "px").set("readonly", "true")),
      pressed(member::tree(this, "pressed").set("value", "false").set("readonly", "true")) {}

HID::~HID() {
  // The service's cycle runs on its own thread and calls through this
  // object: it must end before any part of the object goes.
  Context::stop();
  join();
  {
    std::lock_guard<std::mutex> lock(hid_served_mutex);
    if (hid_served == this) hid_served = nullptr;
  }
  if (connection_) hid_client::disconnect(connection_);
  connection_ = nullptr;
}

void HID::init3() {
  Service::init3();
  {
    std::lock_guard<std::mutex> lock(hid_served_mutex);
    hid_served = this;
  }
  if (connection_) return;
  hid_client::DeviceMatch match{kHidTouchVendor, kHidTouchProduct, hid_client::kAnyVersion};
  hid_client::Callbacks callbacks;
  callbacks.insertion = &HIDCallbacks::insertion;
  callbacks.report = &HIDCallbacks::report;
  hid_client::ConnectParams params;
  params.interface_version = 0x100;
  params.library_version = 0x100;
  params.match = &match;
  params.callback_count = 4;
  params.callbacks = &callbacks;
  params.connect_wait = kHidConnectWait;
  if (hid_client::connect(params, &connection_) != 0) {
    connection_ = nullptr;
    LOG("Error: ", logging::errno_text(), " ", "hidd_connect()");
  }
}

HID* HID::served() {
  std::lock_guard<std::mutex> lock(hid_served_mutex);
  return hid_served;
}

int HID::screenX(std::uint16_t raw) { return 800 - static_cast<int>(static_cast<float>(raw) * 0.08f); }

int HID::screenY(std::uint16_t raw) { return 480 - static_cast<int>(static_cast<float>(raw) * 0.048f); }

void HID::handleReport(const std::uint8_t* data, std::size_t length) {
  if (!data || length < 5) return;
  const bool down = data[0] != 0;
  const int px = screenX(static_cast<std::uint16_t>(data[1] | (data[2] << 8)));
  const int py = screenY(static_cast<std::uint16_t>(data[3] | (data[4] << 8)));
  if (px != x.value.get() || py != y.value.get()) {
    x.value.set(px);
    y.value.set(py);
    queueEvent({0, px, py, 0, false});
  }
  if (down != pressed.value.get()) {
    pressed.value.set(down);
    queueEvent({1, px, py, 0, down});
  }
}

void HID::queueEvent(const InputEvent& event) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(event);
}

std::deque<HID::InputEvent> HID::takeEvents() {
  std::deque<InputEvent> events;
  std::lock_guard<std::mutex> lock(queueMutex_);
  events.swap(queue_);
  return events;
}

std::size_t HID::queuedEvents() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}
