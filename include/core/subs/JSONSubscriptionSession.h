#pragma once
// The JSON form of the live-data protocol: each message is one JSON object
// {"event": <name>, "data": <data>}, read with the shallow scanners of the
// conversion layer; each reply is built in one reused buffer and handed to
// the writer before the next is built.

#include <string>

#include "core/subs/SubscriptionSession.h"

class JSONSubscriptionSession : public SubscriptionSession {
 public:
  JSONSubscriptionSession();
  ~JSONSubscriptionSession() override;

  void parseIncomingMessage(StringView message) override;
  void handleSessionConfig(StringView data) override;
  void handleSubscribe(StringView data) override;
  void handleSubscribeTable(StringView data) override;
  // "update" always, then "update_table" when a followed table changed.
  void handleGet(StringView data) override;
  void handleGetIdentifier(StringView data) override;
  void handleSet(StringView data) override;
  void writeRefusal(StringView path, StringView reason) override;

  void writeUpdateFieldEvent();
  void writeUpdateTableEvents();

 private:
  void send();

  std::string buffer_;
};
