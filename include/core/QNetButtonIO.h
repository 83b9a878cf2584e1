#pragma once
// A button that, when pressed here, presses a button of another controller
// through a Qnet client: it writes "true" and then "false" into the remote
// IO's value file, on the pressing thread.

#include "core/ButtonIO.h"
#include "core/StringIO.h"

class QNetClient;

class QNetButtonIO : public ButtonIO {
 public:
  // The client must outlive the button.
  QNetButtonIO(const VTree& tree, QNetClient& client);
  ~QNetButtonIO() override;

  virtual void remoteHook(int) {}

  StringIO client_button_path;

 private:
  void relay();

  QNetClient& client_;
};
