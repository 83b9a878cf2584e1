#include "std/platform/hid_client.h"

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "sim/HidService.h"

namespace hid_client {

struct Collection {
  const sim::HidCollection* model = nullptr;
  std::vector<std::unique_ptr<Collection>> children;
  std::vector<Collection*> list;  // what get_collections hands out
  std::unique_ptr<ReportInstance> input;
};

struct ReportInstance {
  const sim::HidCollection* model = nullptr;
};

struct Device {
  int number = -1;
  Collection top;  // its children are the top-level collections
};

struct Report {
  Device* device = nullptr;
};

struct Connection final : sim::HidListener {
  ConnectParams params;
  Callbacks callbacks;
  int id = -1;
  std::map<int, std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<Report>> reports;

  void inserted(int number) override;
  void report(int number, const std::vector<std::uint8_t>& data) override;
};

namespace {

void hid_client_build(Collection& node, const std::vector<sim::HidCollection>& models) {
  for (const sim::HidCollection& model : models) {
    auto child = std::make_unique<Collection>();
    child->model = &model;
    if (model.input_report) child->input = std::make_unique<ReportInstance>(ReportInstance{&model});
    hid_client_build(*child, model.children);
    node.list.push_back(child.get());
    node.children.push_back(std::move(child));
  }
}

}  // namespace

void Connection::inserted(int number) {
  const sim::HidDevice* model = sim::HidService::instance().device(number);
  if (!model) return;
  auto device = std::make_unique<Device>();
  device->number = number;
  hid_client_build(device->top, model->collections);
  Device* raw = device.get();
  devices[number] = std::move(device);
  if (callbacks.insertion) callbacks.insertion(this, raw);
}

void Connection::report(int number, const std::vector<std::uint8_t>& data) {
  if (!callbacks.report) return;
  for (const auto& report : reports)
    if (report->device && report->device->number == number)
      callbacks.report(this, report.get(), data.data(), static_cast<std::uint32_t>(data.size()), 0, params.user);
}

int connect(const ConnectParams& params, Connection** out) {
  if (!out || !params.match) return errno = EINVAL;
  auto connection = std::make_unique<Connection>();
  connection->params = params;
  if (params.callbacks && params.callback_count > 0) connection->callbacks = *params.callbacks;
  int error = 0;
  sim::HidService& service = sim::HidService::instance();
  connection->id = service.connect(params.match->vendor_id, params.match->product_id, params.match->version_number,
                                   connection.get(), &error);
  if (connection->id < 0) {
    *out = nullptr;
    return errno = error;
  }
  *out = connection.release();
  // The insertion callbacks may run from here on.
  service.announce((*out)->id);
  return 0;
}

int disconnect(Connection* connection) {
  if (!connection) return EINVAL;
  sim::HidService::instance().disconnect(connection->id);
  delete connection;
  return 0;
}

int get_collections(Device* device, Collection* parent, Collection*** list, std::uint16_t* count) {
  if (!device || !list || !count) return EINVAL;
  Collection& node = parent ? *parent : device->top;
  *list = node.list.empty() ? nullptr : node.list.data();
  *count = static_cast<std::uint16_t>(node.list.size());
  return 0;
}

int collection_usage(Collection* collection, std::uint16_t* usage_page, std::uint16_t* usage) {
  if (!collection || !collection->model) return EINVAL;
  if (usage_page) *usage_page = collection->model->usage_page;
  if (usage) *usage = collection->model->usage;
  return 0;
}

int get_report_instance(Collection* collection, std::uint8_t, std::uint32_t type, ReportInstance** out) {
  if (!collection || !out) return EINVAL;
  if (type != kInputReport || !collection->input) return ENOENT;
  *out = collection->input.get();
  return 0;
}

int num_buttons(ReportInstance* instance, std::uint32_t* count) {
  if (!instance || !instance->model || !count) return EINVAL;
  *count = instance->model->buttons;
  return 0;
}

int report_attach(Connection* connection, Device* device, ReportInstance* instance, std::uint32_t, std::size_t,
                  Report** out) {
  if (!connection || !device || !instance || !out) return EINVAL;
  if (!sim::HidService::instance().attach(connection->id, device->number)) return ENODEV;
  connection->reports.push_back(std::make_unique<Report>(Report{device}));
  *out = connection->reports.back().get();
  return 0;
}

}  // namespace hid_client
