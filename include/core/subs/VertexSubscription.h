#pragma once
// A live-data subscription of one vertex (a field or a table): what a session
// or the local display keeps per followed vertex to learn whether it changed
// since it was last sent, and to write its entry of an "update".
//
// Threads: a subscription is used by one thread at a time (its session's, or
// the display's); the vertex it follows is written by other threads, which
// the vertex itself allows for (core/FieldBase.h).

#include <cstdint>
#include <memory>
#include <string>

class Vertex;

// A session's two options, read by every subscription of the session each
// time it writes, so that a change applies from the next "get" on.
struct SubscriptionOptions {
  bool use_short_id = false;
  bool always_update = false;
};

class VertexSubscription : public std::enable_shared_from_this<VertexSubscription> {
 public:
  // `options` belong to the session and must outlive the subscription.
  VertexSubscription(const Vertex& vertex, const SubscriptionOptions& options);
  virtual ~VertexSubscription();
  VertexSubscription(const VertexSubscription&) = delete;
  VertexSubscription& operator=(const VertexSubscription&) = delete;

  // The options of subscriptions made without a session: both off.
  static const SubscriptionOptions& noOptions();

  virtual void beginUpdate() {}
  virtual void endUpdate() {}
  virtual bool hasUpdate() { return false; }
  // The quoted serial, ":" and the quoted path.
  virtual void writeIdentifier(std::string& out) const;
  // The entry key (quoted serial under use_short_id, else quoted path) and ":".
  virtual void writeJSON(std::string& out);
  virtual void writeMsgPack(std::string&) {}

  const Vertex& getVertex() const { return *vertex_; }
  const SubscriptionOptions& options() const { return *options_; }
  const std::string& quotedPath() const { return quotedPath_; }
  const std::string& quotedId() const { return quotedId_; }

 private:
  const Vertex* vertex_;
  // Built once, so that a "get" formats only values and time stamps.
  std::string quotedPath_;
  std::string quotedId_;
  const SubscriptionOptions* options_;
};
