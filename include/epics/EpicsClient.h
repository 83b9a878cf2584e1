#pragma once
// A Channel Access client: keeps channels to process variables that other
// servers serve. Each child EpicsClient::Channel names one PV through a name
// template whose variables are the IOs of "template_variables", and reports
// whether its channel is connected; its value events (event 6, with the
// library's event arguments as the current event) are for an owner to use.
// No configuration element creates the client: a product or a test owns it
// as a child.
//
// Life: the "context" thread's start creates the library context (once while
// "ca_context_created" is true); then the channel list is rebuilt from the
// Channel children, each connects, and the thread stays in the library's
// event wait in steps of 0.1 s, running the other posted tasks (reconnects,
// the address list) between them. The context node's stop clears every
// subscription and channel and destroys the library context before the
// thread leaves.
//
// Threads: every library call runs on the "context" thread, except those of
// the connection and value handlers, which run on the library's threads when
// preemptive callbacks are enabled and inside the event wait otherwise; they
// set "connected" and fire the channel's events there. The process
// environment ("EPICS_CA_ADDR_LIST") is written on the context thread only,
// since the library reads it from its own threads. A channel's handles and
// field type are atomics: the handlers and the context thread both reach
// them, and a lock makes the subscription once between the two. Any library
// context still there when the thread leaves is destroyed on its way out.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "core/StringTemplateTable.h"
#include "epics/caClientLibrary.h"

class EpicsClient : public Component {
 public:
  class Channel;
  // Creates the library context (preemptive callbacks or not) and answers the
  // library's status; a test replaces it to see each answer handled.
  using ContextCreator = std::function<int(bool preemptive)>;

  explicit EpicsClient(const VTree& tree);
  // Stops and joins the context thread while the members stand.
  ~EpicsClient() override;

  // On the context thread: "EPICS_CA_ADDR_LIST" takes the text of
  // "address_list".
  void updateAddressList();
  // Posts the context's creation (nothing while it exists).
  void createContext();
  // Posts the rebuild of the channel list, then the event wait.
  void onContextCreate();
  // On the context thread: the Channel children, in child order, connect and
  // form the channel list.
  void updateChannelList();
  // Posts one 0.1 s event wait, which posts the next while the context runs.
  void poll();
  // Runs the destruction on the context thread and waits for it (bounded):
  // the context's stop drops the tasks still queued.
  void destroyContext();
  static void onException(exception_handler_args args);
  static std::string statusText(int status);

  ContextNode context;
  DigitalIO ca_context_created;
  DigitalIO enable_preemptive_callback;
  StringIO address_list;
  StringTemplateTable template_variables;
  ContextCreator contextCreator;

 private:
  void post(std::function<void()> task);
  // On the context thread: the destruction itself.
  void destroyOnThread();

  // The channels connected by the last rebuild; the context thread's only.
  std::vector<Channel*> channels_;
};

class EpicsClient::Channel : public Node {
 public:
  explicit Channel(const VTree& tree);
  ~Channel() override;

  // The PV name from the template and the client's variables; a change is
  // stored into "pv_name" (and reconnects the channel).
  void updatePVName();
  // On the context thread, while the client's context exists: opens the
  // channel to "pv_name" unless it is open or the name is empty.
  void connect();
  void disconnect();
  static void onConnection(connection_handler_args args);
  // Subscribes to the value once the field type is known; it runs again at
  // each connection up.
  void createSubscription();
  static void onValue(event_handler_args args);

  // The library's arguments of the value event being fired, else null.
  const event_handler_args* currentEvent() const { return current_.load(); }
  // The channel's native type, -1 until read.
  short fieldType() const { return fieldType_.load(); }
  // The library's handle of the channel, null while it has none.
  chid channelId() const { return channel_.load(); }
  bool hasChannel() const { return channel_.load() != nullptr; }
  bool hasSubscription() const { return subscription_.load() != nullptr; }

  DigitalIO connected;
  StringIO pv_name_template;
  StringIO pv_name;

 private:
  EpicsClient* client() const;
  void start();
  void reconnect();

  // Orders the subscription's creation against the handles' release.
  std::mutex handles_;
  std::atomic<chid> channel_{nullptr};
  std::atomic<evid> subscription_{nullptr};
  std::atomic<short> fieldType_{-1};
  std::atomic<const event_handler_args*> current_{nullptr};
  std::once_flag resubscribes_;
};
