#include "epics/EpicsClient.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <utility>

#include "core/member.h"
#include "std/logging.h"

namespace {

// The unit the failure lines name.
constexpr const char* kUnit = "src/epics/epics_client.cpp";

// The destruction waits at most this long for the context thread, which
// leaves the event wait within 0.1 s.
constexpr auto kDestroyWait = std::chrono::seconds(10);

constexpr Events kConnectionUp = static_cast<Events>(1);
constexpr Events kConnectionDown = static_cast<Events>(2);

int create_library_context(bool preemptive) {
  return ca_context_create(preemptive ? ca_enable_preemptive_callback : ca_disable_preemptive_callback);
}

}  // namespace

// --- EpicsClient ----------------------------------------------------------------------

EpicsClient::EpicsClient(const VTree& tree)
    : Component(tree),
      context(member::tree(this, "context")),
      ca_context_created(member::tree(this, "ca_context_created", "Context Created",
                                      "True if the CA context has been successfully created.")
                             .set("value", "false")
                             .set("readonly", "true")),
      enable_preemptive_callback(
          member::tree(this, "enable_preemptive_callback", "Enable Preemptive Callback",
                       "If enabled your callback functions may be called when the thread that calls this routine is "
                       "not executing in the CA client library.")
              .set("value", "true")),
      address_list(member::tree(this, "address_list", "Address List",
                                "List of server addresses for this client to search for PVs on. Must be used for WANs")
                       .set("store", "network")),
      template_variables(member::tree(this, "template_variables", "Template Variables",
                                      "IO within this node will be available as variables within PV name templates.")),
      contextCreator(create_library_context) {
  // The exception handler is installed on the context once it is created:
  // the library keeps one per context, and installing it here would make the
  // building thread a member of a context of its own.
  context.get(EVENT_CONTEXT_THREAD_ENTERED).connect([this] { createContext(); });
  context.get(EVENT_NODE_STOPPING).connect([this] { destroyContext(); });
  // A stop that comes before the thread has even started queues the
  // destruction ahead of the creation, which then runs as the last task: the
  // thread's leaving destroys what is still there, or the library would go on
  // calling channels that are gone.
  context.get(EVENT_CONTEXT_THREAD_EXITED).connect([this] { destroyOnThread(); });
  address_list.value.get(EVENT_VALUE_CHANGED).connect([this] { post([this] { updateAddressList(); }); });
  ca_context_created.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (ca_context_created.isTrue()) onContextCreate();
  });
}

EpicsClient::~EpicsClient() {
  context.Context::stop();
  context.join();
}

void EpicsClient::post(std::function<void()> task) { boost::asio::post(context.ioContext(), std::move(task)); }

void EpicsClient::updateAddressList() { ::setenv("EPICS_CA_ADDR_LIST", address_list.value.get().c_str(), 1); }

void EpicsClient::createContext() {
  post([this] {
    // A configured value leaves the field unset: only a created context counts.
    if (ca_context_created.isTrue()) return;
    updateAddressList();
    const int status = contextCreator(enable_preemptive_callback.isTrue());
    switch (status) {
      case ca_client::kNormal:
        ca_add_exception_event(&EpicsClient::onException, this);
        ca_context_created.value.set(true);
        break;
      case ca_client::kAllocMem:
        logging::log(0, kUnit, __LINE__, "Error: ", "Unable to create EPICS context, no free memory.");
        break;
      case ca_client::kNotThreaded:
        logging::log(0, kUnit, __LINE__, "Error: ",
                     "Unable to create EPICS context, current thread already a member of a non-preemptive context.");
        break;
      default:
        logging::log(0, kUnit, __LINE__, "Error: ", "Unable to create EPICS context, unknown error occurred.");
        break;
    }
  });
}

void EpicsClient::onContextCreate() {
  post([this] {
    updateChannelList();
    poll();
  });
}

void EpicsClient::updateChannelList() {
  channels_.clear();
  for (Channel* channel : childrenByIndex<Channel>()) {
    channel->connect();
    channels_.push_back(channel);
  }
}

void EpicsClient::poll() {
  post([this] {
    // After the destruction a wait would make the thread a member of a new
    // context of the library's own.
    if (!ca_context_created.isTrue()) return;
    ca_pend_event(0.1);
    if (context.isRunning()) poll();
  });
}

void EpicsClient::destroyContext() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  auto destroy = [this, done] {
    destroyOnThread();
    done->set_value();
  };
  if (context.ioContext().get_executor().running_in_this_thread()) {
    destroy();
    return;
  }
  if (!context.isRunning()) return;
  post(std::move(destroy));
  finished.wait_for(kDestroyWait);
}

void EpicsClient::destroyOnThread() {
  if (!ca_context_created.isTrue()) return;
  for (Channel* channel : channels_) channel->disconnect();
  ca_context_destroy();
  ca_context_created.value.set(false);
}

void EpicsClient::onException(exception_handler_args args) {
  if (ca_client::signal_returns(args.stat)) ca_signal(args.stat, "");
  logging::log(0, kUnit, __LINE__, "Error: ", "CA Exception, ", args.ctx ? args.ctx : "", " ", " PV=",
               args.chid ? ca_name(args.chid) : "?", " OP=", args.op);
}

std::string EpicsClient::statusText(int status) {
  switch (status) {
    case 1:
      return "Normal";
    case 410:
      return "Bad channel ID";
    case 114:
      return "Bad type";
    case 176:
      return "Bad count";
    case 96:
      return "String too big";
    case 376:
      return "No write access";
    case 48:
      return "Unable to allocate memory";
    case 192:
      return "Channel is disconnected";
    case 168:
      return "A local database add failed";
    default:
      return "Unknown error";
  }
}

// --- EpicsClient::Channel -------------------------------------------------------------

EpicsClient::Channel::Channel(const VTree& tree)
    : Node(tree),
      connected(member::tree(this, "connected", "Connected", "True if the PV is currently connected to a server.")
                    .set("readonly", "true")
                    .set("value", "false")),
      pv_name_template(member::tree(this, "pv_name_template", "PV Name Template",
                                    "The name of the EPICS process variable with template variables.")),
      pv_name(member::tree(this, "pv_name", "PV Name", "The name of the EPICS process variable.")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { start(); });
}

EpicsClient::Channel::~Channel() = default;

EpicsClient* EpicsClient::Channel::client() const { return dynamic_cast<EpicsClient*>(getParent()); }

void EpicsClient::Channel::start() {
  pv_name_template.value.get(EVENT_VALUE_CHANGED).connect([this] { updatePVName(); });
  if (EpicsClient* owner = client())
    owner->template_variables.get(EVENT_VALUE_CHANGED).connect([this] { updatePVName(); });
  updatePVName();
  pv_name.value.get(EVENT_VALUE_CHANGED).connect([this] { reconnect(); });
}

void EpicsClient::Channel::reconnect() {
  EpicsClient* owner = client();
  if (!owner) return;
  owner->post([this] {
    disconnect();
    connect();
  });
}

void EpicsClient::Channel::updatePVName() {
  EpicsClient* owner = client();
  if (!owner) return;
  const std::string name = owner->template_variables.format(pv_name_template.value.get());
  if (!pv_name.isUnset() && pv_name.value.get() == name) return;
  pv_name.value.set(name);
}

void EpicsClient::Channel::connect() {
  if (channel_.load()) return;
  // Without the client's context the library would make this thread a
  // member of a context of its own, and the client's creation would then fail.
  EpicsClient* owner = client();
  if (!owner || !owner->ca_context_created.isTrue()) return;
  updatePVName();
  const std::string name = pv_name.value.get();
  if (name.empty()) return;
  chid id = nullptr;
  const int status = ca_create_channel(name.c_str(), &Channel::onConnection, this, ca_client::kPriorityMax, &id);
  if (status != ca_client::kNormal) {
    logging::log(0, kUnit, __LINE__, "Error: ", "CA create channel failed, ", statusText(status), ", ", name, " ",
                 getName());
    return;
  }
  channel_.store(id);
  createSubscription();
}

void EpicsClient::Channel::disconnect() {
  if (!connected.isFalse()) connected.value.set(false);
  // A clear fires no connection-down: the next name may be of another type.
  fieldType_.store(-1);
  evid subscription = nullptr;
  chid channel = nullptr;
  {
    // Not held over the clears: they wait for the handler that runs, which
    // may be waiting for this lock in createSubscription.
    std::lock_guard<std::mutex> lock(handles_);
    subscription = subscription_.exchange(nullptr);
    channel = channel_.exchange(nullptr);
  }
  if (subscription) ca_clear_subscription(subscription);
  if (channel) ca_clear_channel(channel);
}

void EpicsClient::Channel::onConnection(connection_handler_args args) {
  if (!args.chid) return;
  auto* channel = static_cast<Channel*>(ca_puser(args.chid));
  if (!channel) return;
  if (args.op == ca_client::kConnectionUp) {
    channel->connected.value.set(true);
    channel->emit(kConnectionUp);
  } else if (args.op == ca_client::kConnectionDown) {
    channel->fieldType_.store(-1);
    channel->connected.value.set(false);
    channel->emit(kConnectionDown);
  }
}

void EpicsClient::Channel::createSubscription() {
  // The context thread (at the end of connect) and the connection handler
  // both come here: one subscription between them.
  std::unique_lock<std::mutex> lock(handles_);
  if (subscription_.load()) return;
  if (chid channel = channel_.load()) {
    short type = fieldType_.load();
    if (type == -1) {
      type = ca_field_type(channel);
      fieldType_.store(type);
    }
    if (type != -1) {
      evid subscription = nullptr;
      const int status = ca_create_subscription(type, ca_element_count(channel), channel, ca_client::kValueMask,
                                                &Channel::onValue, this, &subscription);
      if (status == ca_client::kNormal)
        subscription_.store(subscription);
      else
        logging::log(0, kUnit, __LINE__, "Error: ", "CA create subscription failed, ", statusText(status), ", ",
                     pv_name.value.get());
    }
  }
  lock.unlock();
  // One subscriber is enough: it stays for every later connection up.
  std::call_once(resubscribes_, [this] { get(kConnectionUp).connect([this] { createSubscription(); }); });
}

void EpicsClient::Channel::onValue(event_handler_args args) {
  if (args.status != ca_client::kNormal || !args.usr || !args.dbr) return;
  auto* channel = static_cast<Channel*>(args.usr);
  channel->current_.store(&args);
  channel->emit(EVENT_VALUE_CHANGED);
  channel->current_.store(nullptr);
}
