#pragma once
// Access to the IOs of another controller through its Qnet folder
// "/net/<hostname>": the value of remote IO P is the file
// "/net/<hostname>/io" + P + "/value.json". Descriptors stay open between
// calls; a failed write is retried once with a freshly opened file.
//
// Threads: callers of one client are serialised by the mutex of the cache.

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/Component.h"
#include "core/StringIO.h"

class QNetClient : public Component {
 public:
  explicit QNetClient(const VTree& tree);
  ~QNetClient() override;

  // Writes the JSON text into the remote value file of the IO path; true when
  // the first or the retried attempt wrote it.
  bool writeValueJSON(const std::string& path, const std::string& json);
  // Closes every cached descriptor; the next access opens each file again.
  void closeFiles();

  StringIO hostname;

 private:
  int openValueFile(const std::string& path);
  bool writeOnce(const std::string& path, const std::string& json);

  std::mutex mutex_;
  std::unordered_map<std::string, int> files_;
};
