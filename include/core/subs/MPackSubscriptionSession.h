#pragma once
// The MessagePack form of the live-data protocol: each message is one
// MessagePack map with the keys "event" and "data", turned into JSON text and
// handled as the JSON form handles it. Of the replies only "get_id" exists in
// this form ("get" and "config" do nothing), so a client of this form can
// subscribe, write and learn the short ids, but follows no values.

#include <string>

#include "core/subs/SubscriptionSession.h"

class MPackSubscriptionSession : public SubscriptionSession {
 public:
  // The deepest nesting of arrays and maps a message may have.
  static constexpr std::size_t kMaxDepth = 64;
  // The JSON text kept between messages for reuse, at most.
  static constexpr std::size_t kKeptText = 64 * 1024;

  MPackSubscriptionSession();
  ~MPackSubscriptionSession() override;

  // A message that does not unpack is logged and dropped.
  void parseIncomingMessage(StringView message) override;
  void handleSessionConfig(StringView data) override;
  void handleSubscribe(StringView data) override;
  void handleSubscribeTable(StringView data) override;
  void handleGet(StringView data) override;
  // "update_id", then serial and path of each subscription, "," between
  // entries: a stream of MessagePack objects in one message.
  void handleGetIdentifier(StringView data) override;
  void handleSet(StringView data) override;

  // The JSON text of the first MessagePack object in `bytes`; false when none
  // unpacks. Floating values keep every digit (they read back as the same
  // double) and "/" is written as it is.
  static bool toJSON(StringView bytes, std::string& json);

 private:
  std::string buffer_;
};
