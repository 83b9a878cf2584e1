#include "core/subs/MPackSubscriptionSession.h"

#include <msgpack.hpp>

#include "core/Vertex.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

// Writes the JSON text of one MessagePack object while the parser walks it,
// without building the object: the text is the only thing that grows, by at
// most a few bytes per byte of the message (a one-byte nil becomes "null,").
// Counts that the message's bytes cannot hold are refused before any element
// is read, and so is nesting deeper than the session's bound.
class JsonWriter {
 public:
  JsonWriter(std::string& out, std::size_t message_size, std::size_t max_depth)
      : out_(out), size_(message_size), maxDepth_(max_depth) {}

  bool visit_nil() { return value("null"); }
  bool visit_boolean(bool v) { return write(v); }
  bool visit_positive_integer(std::uint64_t v) { return write(v); }
  bool visit_negative_integer(std::int64_t v) { return write(v); }
  bool visit_float32(float v) { return write(v); }
  bool visit_float64(double v) { return write(v); }
  bool visit_str(const char* v, std::uint32_t size) {
    write(StringView(v, size));
    string_ = true;
    return true;
  }
  bool visit_bin(const char* v, std::uint32_t size) { return write(StringView(v, size)); }
  // Extension types have no JSON form.
  bool visit_ext(const char*, std::uint32_t) { return value("null"); }

  bool start_array(std::uint32_t count) {
    string_ = false;
    if (count > size_ || !deeper()) return false;
    out_.push_back('[');
    first_ = true;
    return true;
  }
  bool start_array_item() { return separate(); }
  bool end_array_item() { return true; }
  bool end_array() {
    string_ = false;
    --depth_;
    out_.push_back(']');
    first_ = false;
    return true;
  }
  bool start_map(std::uint32_t count) {
    string_ = false;
    if (count > size_ / 2 || !deeper()) return false;
    out_.push_back('{');
    first_ = true;
    return true;
  }
  bool start_map_key() {
    separate();
    keyStart_ = out_.size();
    return true;
  }
  // JSON keys are texts: a key of another type becomes the text of its JSON
  // form.
  bool end_map_key() {
    if (!string_) {
      const std::string text = out_.substr(keyStart_);
      out_.resize(keyStart_);
      x2x::to_json(StringView(text), out_);
    }
    out_.push_back(':');
    return true;
  }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() {
    string_ = false;
    --depth_;
    out_.push_back('}');
    first_ = false;
    return true;
  }
  void parse_error(std::size_t, std::size_t) {}
  void insufficient_bytes(std::size_t, std::size_t) {}

 private:
  bool value(StringView text) {
    string_ = false;
    out_.append(text.data(), text.size());
    return true;
  }
  template <class T>
  bool write(T v) {
    string_ = false;
    x2x::to_json(v, out_);
    return true;
  }
  bool deeper() { return ++depth_ <= maxDepth_; }
  bool separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return true;
  }

  std::string& out_;
  std::size_t size_;
  std::size_t maxDepth_;
  std::size_t depth_ = 0;
  std::size_t keyStart_ = 0;
  bool first_ = true;
  // The last thing written was one string (a key that needs no quoting).
  bool string_ = false;
};

}  // namespace

MPackSubscriptionSession::MPackSubscriptionSession() = default;

MPackSubscriptionSession::~MPackSubscriptionSession() = default;

bool MPackSubscriptionSession::toJSON(StringView bytes, std::string& json) {
  json.clear();
  // Room for the usual text at once (a one-byte element becomes at most
  // five), so that growing it never holds two copies.
  json.reserve(bytes.size() * 5 + 16);
  JsonWriter writer(json, bytes.size(), kMaxDepth);
  try {
    std::size_t offset = 0;
    return msgpack::parse(bytes.data(), bytes.size(), offset, writer);
  } catch (const std::exception&) {
    return false;
  }
}

void MPackSubscriptionSession::parseIncomingMessage(StringView message) {
  if (!toJSON(message, buffer_)) {
    LOG("Error: ", "Unpack error");
    return;
  }
  dispatchJSON(buffer_);
  // The text of a large message is not kept for the life of the session.
  if (buffer_.capacity() > kKeptText) std::string().swap(buffer_);
}

void MPackSubscriptionSession::handleSessionConfig(StringView) {}

void MPackSubscriptionSession::handleSubscribe(StringView data) { subscribeFieldsFromJSON(data); }

void MPackSubscriptionSession::handleSubscribeTable(StringView data) { subscribeTable(data); }

void MPackSubscriptionSession::handleGet(StringView) {}

void MPackSubscriptionSession::handleGetIdentifier(StringView) {
  std::string reply;
  x2x::to_mpack("update_id", reply);
  forEachSubscription([&reply](VertexSubscription& subscription, bool first) {
    if (!first) x2x::to_mpack(",", reply);
    x2x::to_mpack(subscription.getVertex().getSerial(), reply);
    const std::string& quoted = subscription.quotedPath();
    x2x::to_mpack(StringView(quoted).substr(1, quoted.size() - 2), reply);
  });
  writer_lambda(StringView(reply), true);
}

void MPackSubscriptionSession::handleSet(StringView data) { setFieldsFromJSON(data); }
