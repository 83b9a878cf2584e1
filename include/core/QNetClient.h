#pragma once
// Access to the IOs of another controller over Qnet, where every other
// controller's files are reachable under "/net/<hostname>": the value of its
// IO at path P is the file "/net/<hostname>/io" + P + "/value.json", whose
// content is the value's JSON text. Reads and writes keep their descriptors
// open between calls; a failed attempt forgets its descriptor, so the one
// retry of readValueJSON and writeValueJSON opens the file again (a restarted
// peer heals within one call). Whole files can be written or copied onto the
// other controller too.
//
// Owners build it as their child "qnet_client" and give "hostname" a default
// of their own; it must be a plain host name before it is put in a path.
//
// Threads: any thread may call; each attempt holds the lock of the
// descriptor cache (the remote button and its owner's sequence share one
// client). An attempt blocks for up to 1 s while the peer does not answer.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/Component.h"
#include "core/StringIO.h"

class QNetClient : public Component {
 public:
  // The largest part of a value that a read hands over.
  static constexpr std::size_t kReadLimit = 200;

  explicit QNetClient(const VTree& tree);
  ~QNetClient() override;

  // Clears the enabled flag and closes every cached descriptor; afterwards
  // every access fails at once without a log line.
  void stop0() override;

  // The cached descriptor of the IO's remote value file, or a newly opened
  // one; -1 when it cannot be opened (logged) or the client is stopped.
  int openValueFile(const std::string& path);
  // One attempt each; on failure the function is called.
  void write(const std::string& path, const std::string& json, const std::function<void()>& on_failure);
  void read(const std::string& path, std::string& out, const std::function<void()>& on_failure);
  // Writes the JSON text into the remote value file of the IO path; true when
  // the first or the retried attempt wrote it.
  bool writeValueJSON(const std::string& path, const std::string& json);
  // Reads the remote value (at most kReadLimit bytes of it) into out; true
  // when the first or the retried attempt read it, out unchanged otherwise.
  bool readValueJSON(const std::string& path, std::string& out);
  // Closes every cached descriptor; the next access opens each file again.
  void closeFiles();

  // Writes the text into "/net/<hostname>" + path (create or truncate).
  void writeFile(const std::string& path, const std::string& text);
  // Copies a file or a folder of this controller to "/net/<hostname>" +
  // destination; failures are logged, nothing is reported.
  void copyToHost(const std::string& source, const std::string& destination);
  void copyDirToHost(const std::string& source, const std::string& destination);

  bool isEnabled() const { return enabled_.load(); }

  StringIO hostname;

 private:
  int openLocked(const std::string& path);
  void forget(const std::string& path, int fd);
  // "/net/<hostname>" + path; "" (logged) when the host name is no plain
  // host name.
  std::string remotePath(const std::string& path) const;
  void copy(const std::string& source, const std::string& destination, bool folder);

  std::atomic<bool> enabled_{true};
  std::mutex mutex_;
  std::unordered_map<std::string, int> files_;
};

namespace qnet {

// Whether a path taken from a setting may name a node of another controller:
// "/" followed by names of letters, digits, "_" and "-", with no empty, "."
// or ".." segment. A writable text that becomes part of the files a client
// writes is used only when it is one.
bool is_io_path(const std::string& path);

// Reads "/net/<host>/io/" + path whole.
bool read_file(const std::string& host, const std::string& path, std::string& out);
// Calls the function with the name of every entry of "/net".
void for_each_host(const std::function<void(const std::string& host)>& function);
// The same, without this controller's own host name.
void for_each_other_host(const std::function<void(const std::string& host)>& function);

}  // namespace qnet
