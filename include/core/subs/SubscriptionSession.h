#pragma once
// The live-data session of one connection: the client subscribes fields (and
// tables), polls with "get" for what changed since its last poll, asks for the
// short ids of its subscriptions and writes settings. Nothing is pushed
// unasked. This class is the part that both wire forms share: the event
// handlers, the subscription lists and the way paths become fields; the forms
// (JSONSubscriptionSession, MPackSubscriptionSession) read messages and write
// replies.
//
// The session holds what its connection presents for guarded writes
// (core/SessionAccess.h) and is the current access while it handles a
// message. A subscription of the login's "token" follows this session's own
// token: the session that logged in sends it to its client, no other.
//
// Paths are resolved below the installed root. Protocol errors of a client
// (unknown events, paths that name nothing or no field, malformed text) are
// skipped without a reply: the client sees the effect, or its absence, in its
// next "update". A write that the write gate refuses is answered at once by
// an "error" event: {"event": "error", "data": {"<path>": "<reason>"}}.
//
// Threads: a session is used by one thread at a time (its connection's). The
// fields it follows are written by other threads; subscriptions read them
// through the fields' race-free sample writers (core/FieldBase.h).

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Event.h"
#include "core/subs/VertexSubscription.h"
#include "std/StringView.h"

class FieldBase;
class FieldSubscription;
class SessionAccess;

class SubscriptionSession {
 public:
  // Sends one message (fin = true) or a fragment of one; the text may be
  // reused by the session as soon as the call returns.
  using Writer = std::function<void(StringView text, bool fin)>;
  using FieldRequest = std::pair<StringView, bool>;  // path, buffered

  // The sample ring of a buffered subscription holds at least this many.
  static constexpr std::uint32_t kBufferedLength = 2048;
  // The ring memory that the buffered subscriptions of one session, and of
  // all sessions together, may ask for (the ring length times the sample
  // size of each; a ring that several sessions share counts for each). A
  // plot follows a few dozen fields buffered, at 32 KiB each for numbers;
  // requests beyond the bound are refused with one "Error: " line.
  static constexpr std::size_t kSessionRingLimit = 16u * 1024 * 1024;
  static constexpr std::size_t kAllRingLimit = 4 * kSessionRingLimit;

  // The MessagePack session for exactly "mpack", else the JSON session.
  static std::unique_ptr<SubscriptionSession> create(StringView protocol);

  SubscriptionSession();
  virtual ~SubscriptionSession();
  SubscriptionSession(const SubscriptionSession&) = delete;
  SubscriptionSession& operator=(const SubscriptionSession&) = delete;

  // A whole received message.
  virtual void parseIncomingMessage(StringView message) = 0;
  // The data text of each event.
  virtual void handleSessionConfig(StringView data) = 0;
  virtual void handleSubscribe(StringView data) = 0;
  virtual void handleSubscribeTable(StringView data) = 0;
  virtual void handleGet(StringView data) = 0;
  virtual void handleGetIdentifier(StringView data) = 0;
  virtual void handleSet(StringView data) = 0;

  // Calls the handlers of exactly that event name; an empty or unknown name
  // does nothing.
  void dispatch(StringView event, StringView data);

  // Replaces every field subscription, plain and buffered, by the requested
  // ones. A field that keeps its kind keeps its subscription (and with it what
  // was last sent); a field named twice ends with the kind of its last mention.
  // A buffered request past the ring bounds is refused (the field is then not
  // followed at all). Each request costs a constant time, so a message of
  // every field of the tree does not hold the connection's thread.
  void subscribeFields(const std::vector<FieldRequest>& requests);
  // The ring memory that this session's buffered subscriptions ask for, and
  // that of all sessions.
  std::size_t ringBytes() const { return ringBytes_; }
  static std::size_t allRingBytes();
  // Replaces the table subscriptions by those of the object's members.
  void subscribeTable(StringView data);
  // Field, buffered, then table subscriptions; `first` only for the first.
  void forEachSubscription(const std::function<void(VertexSubscription&, bool first)>& function);
  // Calls `function` with the field at `path` when there is one and the
  // write gate lets this session write it now (core/WriteGate.h); returns
  // whether it was called. A refusal is logged and told to the client
  // (writeRefusal).
  bool useWritableField(StringView path, const std::function<void(FieldBase&)>& function);
  // Tells the client that its write of the path was refused, and why; the
  // MessagePack form has no such reply.
  virtual void writeRefusal(StringView path, StringView reason);
  // Ends every subscription at once: the connection is gone.
  void clearSubscriptions();

  std::size_t fieldSubscriptionCount() const { return fieldSubscriptions_.size(); }
  std::size_t bufferedSubscriptionCount() const { return bufferedSubscriptions_.size(); }
  std::size_t tableSubscriptionCount() const { return tableSubscriptions_.size(); }

  const std::shared_ptr<SessionAccess>& access() const { return access_; }

  Writer writer_lambda = [](StringView, bool) {};
  // Read by every subscription of the session at each write.
  SubscriptionOptions options;

 protected:
  // A message that is one JSON object: its member "event" names the handlers,
  // its member "data" is handed to them as it stands.
  void dispatchJSON(StringView message);
  // The "subscribe" data, an object of path to buffered flag, as requests.
  void subscribeFieldsFromJSON(StringView data);
  // The "set" data, an object of path to the value's JSON text. A text value
  // longer than FieldBase::kMaxClientText is refused with an "Error: " line.
  void setFieldsFromJSON(StringView data);
  // The "config" data: the two options, each left alone when absent.
  void configureFromJSON(StringView data);

  std::vector<std::shared_ptr<FieldSubscription>> fieldSubscriptions_;
  std::vector<std::shared_ptr<FieldSubscription>> bufferedSubscriptions_;
  std::vector<std::shared_ptr<VertexSubscription>> tableSubscriptions_;

 private:
  // Brings this session's share of the ring memory, and the count of all
  // sessions, to what its buffered subscriptions ask for now.
  void accountRings();

  std::unordered_map<std::string, Event<StringView>, NameHash, std::equal_to<>> handlers_;
  std::shared_ptr<SessionAccess> access_;
  std::size_t ringBytes_ = 0;
};
