/*
 * Prepares a vertex's path and serial number as quoted JSON keys once, so that each message only
 * appends one of them and a colon; derived classes write the value after it.
 */
#include "core/subs/VertexSubscription.h"

#include "core/Vertex.h"
#include "std/x2x.h"

// The options are kept by address: later changes to them take effect here, and they must outlive
// the subscription.
VertexSubscription::VertexSubscription(const Vertex& vertex, const SubscriptionOptions& options)
    : vertex_(&vertex), options_(&options) {
  quotedPath_.push_back('"');
  quotedPath_.append(vertex.getPath());
  quotedPath_.push_back('"');
  quotedId_.push_back('"');
  x2x::append_decimal(vertex.getSerial(), quotedId_);
  quotedId_.push_back('"');
}

VertexSubscription::~VertexSubscription() = default;

const SubscriptionOptions& VertexSubscription::noOptions() {
  static const SubscriptionOptions none{};
  return none;
}

void VertexSubscription::writeIdentifier(std::string& out) const {
  out.append(quotedId_);
  out.push_back(':');
  out.append(quotedPath_);
}

void VertexSubscription::writeJSON(std::string& out) {
  out.append(options_->use_short_id ? quotedId_ : quotedPath_);
  out.push_back(':');
}
