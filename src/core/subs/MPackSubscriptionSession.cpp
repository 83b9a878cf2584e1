#include "core/subs/MPackSubscriptionSession.h"

#include <msgpack.hpp>

#include "core/Vertex.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

void write_json(const msgpack::object& object, std::string& out);

// JSON keys are texts: a key of another type is written as the text of its
// JSON form.
void write_key(const msgpack::object& key, std::string& out) {
  if (key.type == msgpack::type::STR) {
    write_json(key, out);
    return;
  }
  std::string text;
  write_json(key, text);
  x2x::to_json(StringView(text), out);
}

// Nesting is bounded by the unpack limit, so the recursion is too.
void write_json(const msgpack::object& object, std::string& out) {
  switch (object.type) {
    case msgpack::type::NIL:
      out.append("null");
      break;
    case msgpack::type::BOOLEAN:
      x2x::to_json(object.via.boolean, out);
      break;
    case msgpack::type::POSITIVE_INTEGER:
      x2x::to_json(static_cast<std::uint64_t>(object.via.u64), out);
      break;
    case msgpack::type::NEGATIVE_INTEGER:
      x2x::to_json(static_cast<std::int64_t>(object.via.i64), out);
      break;
    case msgpack::type::FLOAT32:
      x2x::to_json(static_cast<float>(object.via.f64), out);
      break;
    case msgpack::type::FLOAT64:
      x2x::to_json(object.via.f64, out);
      break;
    case msgpack::type::STR:
      x2x::to_json(StringView(object.via.str.ptr, object.via.str.size), out);
      break;
    case msgpack::type::BIN:
      x2x::to_json(StringView(object.via.bin.ptr, object.via.bin.size), out);
      break;
    case msgpack::type::ARRAY:
      out.push_back('[');
      for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
        if (i) out.push_back(',');
        write_json(object.via.array.ptr[i], out);
      }
      out.push_back(']');
      break;
    case msgpack::type::MAP:
      out.push_back('{');
      for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
        if (i) out.push_back(',');
        write_key(object.via.map.ptr[i].key, out);
        out.push_back(':');
        write_json(object.via.map.ptr[i].val, out);
      }
      out.push_back('}');
      break;
    default:
      // Extension types have no JSON form.
      out.append("null");
      break;
  }
}

}  // namespace

MPackSubscriptionSession::MPackSubscriptionSession() = default;

MPackSubscriptionSession::~MPackSubscriptionSession() = default;

bool MPackSubscriptionSession::toJSON(StringView bytes, std::string& json) {
  // No count in a message can exceed the bytes that carry it, so none may
  // make the unpacker reserve more; the depth bound keeps the writer's
  // recursion short.
  const std::size_t n = bytes.size();
  const msgpack::unpack_limit limit(n, n, n, n, n, kMaxDepth);
  try {
    std::size_t offset = 0;
    msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size(), offset, nullptr, nullptr, limit);
    json.clear();
    write_json(handle.get(), json);
    return true;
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
