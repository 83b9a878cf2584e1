#pragma once
// The subscription of one field: remembers the time stamp last sent, so that
// a session sends a field only when it changed and the display redraws a
// binding only when its field changed.

#include <cstdint>
#include <string>

#include "core/subs/VertexSubscription.h"

class FieldBase;

class FieldSubscription : public VertexSubscription {
 public:
  FieldSubscription(const FieldBase& field, const SubscriptionOptions& options);
  explicit FieldSubscription(const FieldBase& field);

  const FieldBase* getField() const { return field_; }
  // Takes the field's current time stamp as the last sent one and returns it.
  std::uint64_t markSent();
  std::uint64_t lastSent() const { return lastSent_; }

  // False while the field is unset (also under always_update); true before
  // anything was sent; true under always_update; else whether the field's time
  // stamp moved since the last send.
  bool hasUpdate() override;
  // The key, ":", then "[" and the field's sample "[value,time]" and "]"; the
  // time written becomes the last sent one.
  void writeJSON(std::string& out) override;

 protected:
  const FieldBase* field_;
  std::uint64_t lastSent_ = 0;
};
