#include "core/QNetButtonIO.h"

#include "core/QNetClient.h"

QNetButtonIO::QNetButtonIO(const VTree& tree, QNetClient& client)
    : ButtonIO(tree),
      client_button_path(VTree(this).set("name", "client_button_path").set("label", "Button Path")),
      client_(client) {
  get(EVENT_IO_PRESSED).connect([this] { relay(); });
}

QNetButtonIO::~QNetButtonIO() = default;

void QNetButtonIO::relay() {
  std::string path = client_button_path.value.get();
  // A remote hold button is released again; a momentary one has fallen back.
  if (client_.writeValueJSON(path, "true")) client_.writeValueJSON(path, "false");
}
