#pragma once
// A digital IO that raises a pop-up in the browser: true while an alert is
// pending, with the pop-up's header and message as child texts. Whoever
// acknowledges the alert writes false; the program never does.
//
// Threads: postAlert may be called on any thread; the writes run on the
// root's general context, one posted alert after another, so the message
// always ends up holding the last one posted.

#include <memory>
#include <mutex>
#include <string>

#include "core/DigitalIO.h"
#include "core/StringIO.h"

class AlertIO : public DigitalIO {
 public:
  explicit AlertIO(const VTree& tree);
  ~AlertIO() override;

  // Queues: the message takes the text, then the value turns true.
  void postAlert(std::string text);

  // The "x-alert" element with the header and the message.
  HTML& renderInputHTML(HTML& element) const override;
  using DigitalIO::renderInputHTML;

  StringIO header_alert;
  StringIO message_alert;

 private:
  // Lets a queued alert find out that its IO is gone.
  struct Guard {
    std::mutex mutex;
    AlertIO* io = nullptr;
  };

  std::shared_ptr<Guard> guard_;
};
