/*
 * Simulates a networked room controller as a folder tree: values are JSON files, buttons are named
 * pipes, and a WebSocket server on the loopback address serves the values. One thread polls the
 * pipes, records what is written and answers a press by publishing new values. It also ends timed
 * runs when their deadline passes. A second thread runs the server, which reads the same files
 * when a client asks. files_mutex_ guards reading and writing value files, mutex_ guards the
 * record of writes, and the deadlines are shared without a lock.
 */
#include "sim/RoomDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <set>

#include "std/device.h"
#include "std/filesystem.h"
#include "std/json_scan.h"
#include "std/logging.h"
#include "sim/MachineSection.h"
#include "std/network.h"
#include "std/sha256.h"

namespace sim {

namespace {

// Steady time for the run and collecting deadlines, so that setting the system clock cannot
// stretch or cut a run. A deadline of 0 means that none is pending.
long long room_device_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Consecutive writes may arrive in one read: splits them into JSON values
// (booleans, numbers and strings, as clients write them).
std::vector<std::string> room_device_split(const std::string& text) {
  // For example, truefalse "a" gives the three values true, false and "a"; the blank between them
  // is skipped.
  std::vector<std::string> values;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    std::size_t end = i;
    if (text.compare(i, 4, "true") == 0) {
      end = i + 4;
    } else if (text.compare(i, 5, "false") == 0) {
      end = i + 5;
    } else if (text[i] == '"') {
      // A backslash takes the character after it along, so an escaped quote does not end the
      // string.
      end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // An unterminated string runs to the end of the text; the limit matters because a trailing
      // backslash steps past it.
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && text[end] != 't' && text[end] != 'f' && text[end] != '"') ++end;
    }
    values.push_back(text.substr(i, end - i));
    i = end;
  }
  return values;
}

}  // namespace

// --- live-data links --------------------------------------------------------------------

namespace {

// Wall time in nanoseconds, used for the stamps sent to clients, unlike the steady clock behind
// the deadlines.
std::uint64_t room_device_wall_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A value file's JSON text, without the line break an editor may leave;
// nothing when the file is missing, empty or no regular file (a button is a
// pipe: reading it would take a client's press away).
std::optional<std::string> room_device_read_value(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text = filesystem::read_file(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Serves the live values on a thread of its own. Links, known values and stamps carry no lock
// because they are touched on that thread; other threads get there through onLoop(). The port and
// the link count are atomic so that they can be read from outside.
struct RoomDevice::LiveServer {
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using tcp = boost::asio::ip::tcp;

  // Owned by the links set and by the handlers of its pending operations, so a link taken out of
  // the set lives on until its last handler has run.
  struct Link : std::enable_shared_from_this<Link> {
    Link(LiveServer& owner, tcp::socket socket) : server(owner), stream(std::move(socket)) {}
    LiveServer& server;
    Stream stream;
    boost::beast::flat_buffer buffer;
    // Subscribed value paths and the time stamp last sent for each (0: none).
    std::vector<std::pair<std::string, std::uint64_t>> subscriptions;
    // The front text is the buffer of the write in progress and must stay in place until that
    // write completes. Appending to a deque does not move its elements.
    std::deque<std::string> outgoing;
    bool writing = false;
    bool open = false;
  };

  // Listening starts before the thread does, so nothing else touches the acceptor yet. The guard
  // keeps io.run() from returning while there is no work, for instance when the port could not be
  // bound.
  LiveServer(RoomDevice& owner, int wanted_port) : device(owner), guard(io.get_executor()) {
    listen(wanted_port);
    thread = std::thread([this] { io.run(); });
  }

  ~LiveServer() {
    // The acceptor and links are closed on the loop's thread, where their handlers run. Only then
    // is the loop stopped and joined, so no handler runs while the members are being destroyed.
    onLoop([this] {
      stopListening();
      dropAll();
      guard.reset();
    });
    io.stop();
    thread.join();
  }

  // Runs the work on the server's thread and waits for it.
  void onLoop(std::function<void()> work) {
    // Must not be called from the loop's own thread: it would wait for work that cannot start.
    // Capturing by reference works because the caller stays here until the work is done.
    std::promise<void> done;
    boost::asio::post(io, [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  // With port 0 the system picks a free port, which is read back into the port member. On failure
  // the error is logged, the acceptor is left empty and the port member keeps its former value.
  void listen(int wanted_port) {
    try {
      acceptor.emplace(io);
      const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(wanted_port));
      acceptor->open(endpoint.protocol());
      acceptor->set_option(tcp::acceptor::reuse_address(true));
      acceptor->bind(endpoint);
      acceptor->listen();
      port = acceptor->local_endpoint().port();
      acceptNext();
    } catch (const std::exception& e) {
      LOG("Error: room device ", device.host(), " cannot serve live data on port ", wanted_port, ": ", e.what());
      acceptor.reset();
    }
  }

  void stopListening() {
    if (!acceptor) return;
    boost::system::error_code ignored;
    // Closing ends the pending accept with an error, and its handler then returns without
    // accepting again.
    acceptor->close(ignored);
    acceptor.reset();
  }

  void dropAll() {
    // A link still in its handshake is dropped with the others.
    ++generation;
    // The reads pending on these sockets end with an error and reach close(), which finds nothing
    // left to erase.
    for (const auto& link : links) {
      boost::system::error_code ignored;
      boost::beast::get_lowest_layer(link->stream).socket().close(ignored);
    }
    links.clear();
    open_links = 0;
  }

  void acceptNext() {
    acceptor->async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;  // closed: refused or going away
      auto link = std::make_shared<Link>(*this, std::move(socket));
      // Keeps the generation from before the handshake: if it starts at 3 and dropAll() raises the
      // count to 4 meanwhile, the finished handshake is closed instead of joining the links.
      link->stream.async_accept([this, link, born = generation](boost::beast::error_code handshake) {
        if (handshake) return;
        // Refused or dropped meanwhile: no link outlives the refusal or the drop.
        if (!acceptor || born != generation) {
          boost::system::error_code ignored;
          boost::beast::get_lowest_layer(link->stream).socket().close(ignored);
          return;
        }
        link->open = true;
        links.insert(link);
        open_links = static_cast<int>(links.size());
        read(link);
      });
      // The next connection is awaited at once, without waiting for this one's handshake.
      if (acceptor) acceptNext();
    });
  }

  // May be reached from both the read and the write handler of one link; the second call erases
  // nothing.
  void close(const std::shared_ptr<Link>& link) {
    link->open = false;
    links.erase(link);
    open_links = static_cast<int>(links.size());
  }

  void read(const std::shared_ptr<Link>& link) {
    link->stream.async_read(link->buffer, [this, link](boost::beast::error_code error, std::size_t) {
      if (error || !link->open) {
        close(link);
        return;
      }
      const std::string message = boost::beast::buffers_to_string(link->buffer.data());
      // Empties the buffer, as the next read appends to it and would otherwise deliver this
      // message again.
      link->buffer.consume(link->buffer.size());
      onMessage(*link, message);
      read(link);
    });
  }

  // Collects both fields first because their order in the message is not fixed. "subscribe" sends
  // no answer; values go out on "get", and other events are ignored.
  void onMessage(Link& link, const std::string& message) {
    std::string event;
    std::string data;
    x2x::json_object_for_each(StringView(message), [&](StringView key, StringView value) {
      if (key == "event") event = x2x::unquote(value).str();
      if (key == "data") data = value.str();
    });
    if (event == "subscribe") {
      // The request replaces the list; a path kept keeps what was sent.
      std::vector<std::pair<std::string, std::uint64_t>> next;
      // Only the keys matter, the values beside them are ignored. A path not subscribed before
      // starts at 0, so its value is sent on the next "get".
      x2x::json_object_for_each(StringView(data), [&](StringView path, StringView) {
        std::uint64_t sent = 0;
        for (const auto& [old, stamp] : link.subscriptions)
          if (old == path.str()) sent = stamp;
        next.emplace_back(path.str(), sent);
      });
      link.subscriptions = std::move(next);
    } else if (event == "get") {
      send(link.shared_from_this(), update(link));
    }
  }

  // What the link has not seen yet, as its "update".
  std::string update(Link& link) {
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> entries;
    for (auto& [path, sent] : link.subscriptions) {
      // Subscriptions to anything but a "/value" path stay in the list but yield no entry.
      static const std::string suffix = "/value";
      if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      std::optional<std::string> text;
      {
        // publish() writes under the same mutex, so its file is not read half written.
        std::lock_guard<std::mutex> lock(device.files_mutex_);
        text = room_device_read_value(device.valueFile(path.substr(0, path.size() - suffix.size())));
      }
      if (!text) continue;
      // Known values are shared by all links, so two clients get the same stamp for the same
      // content. A text first read at time 500 is stamped 500; if it differs on the next read
      // while the clock still says 500, it gets 501.
      auto& [known, stamp] = values[path];
      if (stamp == 0 || known != *text) {
        known = *text;
        // Strictly rising, as a field's stamps are.
        stamp = std::max(room_device_wall_ns(), last_stamp + 1);
        last_stamp = stamp;
      }
      // This link already has the value under this stamp. Without the check, each "get" would
      // repeat unchanged values.
      if (sent == stamp) continue;
      sent = stamp;
      entries.emplace_back(path, known, stamp);
    }
    return RoomDevice::updateText(entries);
  }

  // A stream allows one write at a time, so a text that arrives during a write waits in the queue
  // and writeNext() takes it up.
  void send(const std::shared_ptr<Link>& link, std::string text) {
    link->outgoing.push_back(std::move(text));
    if (!link->writing) writeNext(link);
  }

  void writeNext(const std::shared_ptr<Link>& link) {
    if (link->outgoing.empty() || !link->open) {
      link->writing = false;
      return;
    }
    link->writing = true;
    link->stream.text(true);
    link->stream.async_write(boost::asio::buffer(link->outgoing.front()),
                             [this, link](boost::beast::error_code error, std::size_t) {
                               // The written text may go only now, and writeNext() then looks for
                               // another one or marks the link idle.
                               link->outgoing.pop_front();
                               if (error) {
                                 link->writing = false;
                                 close(link);
                                 return;
                               }
                               writeNext(link);
                             });
  }

  RoomDevice& device;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::optional<tcp::acceptor> acceptor;
  std::atomic<int> port{0};
  std::atomic<int> open_links{0};
  // Counts the drops; touched on the loop's thread only.
  std::uint64_t generation = 0;
  // On the server's thread only.
  std::set<std::shared_ptr<Link>> links;
  std::map<std::string, std::pair<std::string, std::uint64_t>> values;
  std::uint64_t last_stamp = 0;
  std::thread thread;
};

// Path "/a/value" with json true and stamp 7 becomes "/a/value":[[true,7]] inside "data". The json
// text is inserted as it is, so strings must arrive with their quotes. Without entries "data" is
// an empty object.
std::string RoomDevice::updateText(const std::vector<std::tuple<std::string, std::string, std::uint64_t>>& entries) {
  std::string text = R"({"event": "update", "data":{)";
  bool first = true;
  for (const auto& [path, json, stamp] : entries) {
    if (!first) text.push_back(',');
    first = false;
    text += "\"" + path + "\":[[" + json + "," + std::to_string(stamp) + "]]";
  }
  text += "}}";
  return text;
}

int RoomDevice::port() const { return live_ ? live_->port.load() : 0; }

int RoomDevice::openLinks() const { return live_ ? live_->open_links.load() : 0; }

// Returns once the sockets are closed. The acceptor stays, so clients may connect again right
// away.
void RoomDevice::dropLinks() {
  live_->onLoop([this] { live_->dropAll(); });
}

// --- the device ------------------------------------------------------------------------

namespace {

// "/" and segments of letters, digits, "_" and "-": joined into file paths
// under the device's folder, where ".." would leave it.
bool room_device_io_path(const std::string& path) {
  // Turns away the bare "/" and a trailing slash; the loop below rejects doubled slashes and, with
  // the dot, "..".
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      if (path[i - 1] == '/') return false;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

// Builds the devices listed under "room_devices". An entry that fails a check is logged and
// skipped, without affecting the others.
std::vector<std::unique_ptr<RoomDevice>> RoomDevice::fromDocument(const std::string& document) {
  std::vector<std::unique_ptr<RoomDevice>> devices;
  auto section = machine_section(document, "room_devices");
  if (!section) return devices;
  if (!section->is_array()) {
    LOG("Error: sim/machine.json room devices not taken: not a list");
    return devices;
  }
  // A device creates a folder tree below the device root and deletes it again when destroyed, so
  // none is made when that root is "/".
  if (device::root() == "/") return devices;
  for (const auto& entry : *section) {
    try {
      const std::string host = entry.at("host").get<std::string>();
      const std::string path = entry.at("device_path").get<std::string>();
      const std::string controller = entry.value("controller_name", std::string("dose_controller"));
      const int port = entry.value("port", 0);
      // The host becomes a single folder name under /net, hence no dots.
      if (!network::is_valid_host_name(host) || host.find('.') != std::string::npos)
        throw std::runtime_error("host is no node name");
      if (!room_device_io_path(path)) throw std::runtime_error("device_path is no IO path");
      // The leading slash lets the path check be reused for a single name; "a/b" would pass that
      // check, so slashes are ruled out separately.
      if (!room_device_io_path("/" + controller) || controller.find('/') != std::string::npos)
        throw std::runtime_error("controller_name is no node name");
      if (port < 0 || port > 65535) throw std::runtime_error("port out of range");
      const int run_ms = entry.value("run_ms", static_cast<int>(kRunMs));
      if (run_ms <= 0) throw std::runtime_error("run_ms is not above 0");
      devices.push_back(std::make_unique<RoomDevice>(host, path, controller, port));
      devices.back()->setRunMs(static_cast<unsigned>(run_ms));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json room device ", entry.dump(), " not taken: ", e.what());
    }
  }
  return devices;
}

// Value files and pipes are laid out before the polling thread starts, because that thread walks
// buttons_ without a lock. No button may be added later. The server comes last, when there are
// values to serve.
RoomDevice::RoomDevice(std::string host, std::string device_path, std::string controller, int port)
    : host_(std::move(host)), device_(std::move(device_path)), controller_(std::move(controller)) {
  root_ = device::path("/net/" + host_);
  const std::string c = device_ + "/" + controller_;
  const std::string t = device_ + "/control_point_table";
  std::error_code made;
  // The folders a controller keeps its uploaded files in.
  std::filesystem::create_directories(root_ + "/root/config/control", made);
  std::filesystem::create_directories(root_ + "/root/config/archive", made);
  publish("/net/primary_address_message", "\"127.0.0.1\"");
  publish(c + "/state", "\"ready\"");
  setPermits(true, true);
  publish(device_ + "/offset_correction/collecting", "false");
  publish(t + "/configuration_load_state", "0");
  publish(t + "/points_load_state", "0");
  publish(t + "/configuration_upload/file_hash", "\"\"");
  publish(t + "/points_upload/file_hash", "\"\"");
  publish(t + "/volumetric_slices_upload/file_hash", "\"\"");
  publish(t + "/volumetric_slices_upload/decompress_state", "\"\"");
  publish(t + "/timeslice_table/store_committed", "false");
  publish(t + "/volumetric_directory_name", "\"\"");
  publish(t + "/volumetric_slice_file_name", "\"\"");
  publish(t + "/volumetric_slice_pending_file_name", "\"\"");
  // The pins the room is wired through, each an input at low to begin with.
  for (const char* pin : kPins) {
    publish(device_ + "/" + pin, "false");
    publish(device_ + "/" + pin + "/mode", "\"input\"");
  }
  for (const char* name : {"/start_button", "/pause_button", "/stop_button", "/reset_button"}) makeButton(c + name);
  for (const char* name : {"/configuration_upload", "/points_upload", "/volumetric_slices_upload",
                           "/volumetric_slices_upload/delete_button", "/volumetric_slice_load"})
    makeButton(t + name);
  makeButton(device_ + "/offset_correction/sequence/start_button");
  // poll() skips negative descriptors, so without the wake pipe the thread still runs and notices
  // a stop at its next timeout.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
  live_ = std::make_unique<LiveServer>(*this, port);
}

// The server goes first, as its thread reads this device's files and mutex. Then the polling
// thread is woken and joined, and only after that are the pipes it polls closed and the folder
// removed.
RoomDevice::~RoomDevice() {
  live_.reset();
  running_ = false;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
  for (auto& [path, fd] : buttons_) ::close(fd);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string RoomDevice::valueFile(const std::string& io_path) const { return root_ + "/io" + io_path + "/value.json"; }

std::string RoomDevice::file(const std::string& device_path) const { return root_ + device_path; }

// Takes files_mutex_ itself, so callers must not hold it. The json text is stored as given;
// strings need their own quotes.
void RoomDevice::publish(const std::string& io_path, const std::string& json) {
  const std::string path = valueFile(io_path);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::lock_guard<std::mutex> lock(files_mutex_);
  filesystem::write_file(path, json, false);
}

std::string RoomDevice::value(const std::string& io_path) const {
  std::lock_guard<std::mutex> lock(files_mutex_);
  return filesystem::read_file(valueFile(io_path));
}

// Returns a copy, since the polling thread may append at any time; a path never written to gives
// an empty list.
std::vector<std::string> RoomDevice::writes(const std::string& io_path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = writes_.find(io_path);
  return found == writes_.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> RoomDevice::allWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_;
}

// Whatever is at the path is removed first, as mkfifo() fails on an existing name. The pipe is
// opened non-blocking, which lets run() read until it is empty without getting stuck.
void RoomDevice::makeButton(const std::string& io_path) {
  const std::string path = valueFile(io_path);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::filesystem::remove(path, ignored);
  ::mkfifo(path.c_str(), 0666);
  // Held open for reading, so that writers never see a pipe without reader.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) buttons_[io_path] = fd;
}

void RoomDevice::setRefused(bool refused) {
  // A controller that went away: its value files are gone and its web server
  // takes no link; back, it listens on its port again.
  std::error_code ignored;
  refused_ = refused;
  if (refused)
    std::filesystem::rename(root_ + "/io", root_ + "/io.refused", ignored);
  else
    std::filesystem::rename(root_ + "/io.refused", root_ + "/io", ignored);
  // Done on the server's thread, which owns the acceptor. The port member still holds the last
  // bound number, so clients find the server where it was. A repeated call with false leaves a
  // working acceptor alone.
  live_->onLoop([this, refused] {
    if (refused) {
      live_->stopListening();
      live_->dropAll();
    } else if (!live_->acceptor) {
      live_->listen(live_->port);
    }
  });
}

void RoomDevice::setWrongHash(bool wrong) { wrongHash_ = wrong; }
void RoomDevice::setDecompressError(bool failing) { decompressError_ = failing; }

// The permits are published for clients, and the ready permit is also kept in memory for the next
// press of the start button.
void RoomDevice::setPermits(bool ready, bool stopping) {
  const std::string c = device_ + "/" + controller_;
  readyPermit_ = ready;
  publish(c + "/ready_permit", ready ? "true" : "false");
  publish(c + "/stopping_permit", stopping ? "true" : "false");
  // A revoked stopping permit stops a running session.
  if (!stopping && dosingUntilMs_.exchange(0) != 0) publish(c + "/state", "\"stopped\"");
}

void RoomDevice::setRunMs(unsigned milliseconds) { runMs_ = milliseconds; }

// Waits for button writes, the wake byte or the nearest deadline. Expired deadlines are handled
// before the button writes of the same round.
void RoomDevice::run() {
  while (running_) {
    std::vector<pollfd> fds;
    std::vector<std::string> paths;
    fds.push_back({wake_[0], POLLIN, 0});
    paths.emplace_back();
    for (auto& [path, fd] : buttons_) {
      fds.push_back({fd, POLLIN, 0});
      paths.push_back(path);
    }
    const long long now = room_device_now_ms();
    // Sleeps 100 ms at most: a run ending in 40 ms gives a timeout of 40, and one already overdue
    // gives 1.
    long long next = now + 100;
    for (const long long until : {collectingUntilMs_.load(), dosingUntilMs_.load()})
      if (until) next = std::min(next, until);
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max(1LL, next - now)));
    const long long after = room_device_now_ms();
    long long collecting = collectingUntilMs_.load();
    // The exchange succeeds only if the deadline is still the one just read, so a deadline cleared
    // or replaced in between is left alone. The same holds for dosing below, where setPermits()
    // may have stopped the run from another thread.
    if (collecting && after >= collecting && collectingUntilMs_.compare_exchange_strong(collecting, 0))
      publish(device_ + "/offset_correction/collecting", "false");
    long long dosing = dosingUntilMs_.load();
    if (dosing && after >= dosing && dosingUntilMs_.compare_exchange_strong(dosing, 0))
      publish(device_ + "/" + controller_ + "/state", "\"completed\"");
    // Starts at 1 because entry 0 is the wake pipe, which has no path.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      std::string text;
      char buffer[256];
      long n = 0;
      while ((n = ::read(fds[i].fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
      for (const std::string& json : room_device_split(text)) onWrite(paths[i], json);
    }
  }
}

void RoomDevice::onWrite(const std::string& io_path, const std::string& json) {
  {
    // The write is recorded before it takes effect, so whoever sees the resulting state also finds
    // the write. The lock is released before onPressed() publishes.
    std::lock_guard<std::mutex> lock(mutex_);
    writes_[io_path].push_back(json);
    all_.push_back(io_path + "=" + json);
  }
  // Values other than true are recorded and have no further effect.
  if (json == "true") onPressed(io_path);
}

// Hashes the file as it is on disk at the time of the press. The false answer has 4 digits and can
// never match a SHA-256 hash, which has 64.
std::string RoomDevice::uploadHash(const std::string& device_file) const {
  if (wrongHash_) return "0000";
  return sha256_file_hex(file(device_file));
}

// Runs on the polling thread and plays the controller's reaction to a press. A button without a
// branch here, such as the slice load, is only recorded.
void RoomDevice::onPressed(const std::string& io_path) {
  const std::string c = device_ + "/" + controller_;
  const std::string t = device_ + "/control_point_table";
  if (io_path == c + "/start_button") {
    // Without the ready permit the controller holds its run back.
    if (readyPermit_) {
      // The run is on before anyone can see "dosing", so a permit revoked
      // on seeing it stops the run.
      dosingUntilMs_ = room_device_now_ms() + runMs_.load();
      publish(c + "/state", "\"dosing\"");
    } else {
      publish(c + "/state", "\"locked\"");
    }
  }
  if (io_path == c + "/pause_button") {
    // Clearing the deadline keeps run() from publishing "completed" over the new state later; stop
    // and reset do the same.
    dosingUntilMs_ = 0;
    publish(c + "/state", "\"paused\"");
  }
  if (io_path == c + "/stop_button") {
    dosingUntilMs_ = 0;
    publish(c + "/state", "\"stopped\"");
  }
  if (io_path == c + "/reset_button") {
    dosingUntilMs_ = 0;
    publish(c + "/state", "\"ready\"");
  }
  if (io_path == t + "/configuration_upload") {
    // The hash goes out before the load state, so a reader who sees the new state finds the hash
    // of this upload.
    publish(t + "/configuration_upload/file_hash", "\"" + uploadHash(kConfigurationFile) + "\"");
    publish(t + "/configuration_load_state", "2");
  }
  if (io_path == t + "/points_upload") {
    publish(t + "/points_upload/file_hash", "\"" + uploadHash(kPointsFile) + "\"");
    publish(t + "/points_load_state", "2");
  }
  if (io_path == t + "/volumetric_slices_upload") {
    publish(t + "/volumetric_slices_upload/file_hash", "\"" + uploadHash(kArchiveFile) + "\"");
    publish(t + "/volumetric_slices_upload/decompress_state", decompressError_ ? "\"error\"" : "\"completed\"");
  }
  if (io_path == t + "/volumetric_slices_upload/delete_button")
    publish(t + "/volumetric_slices_upload/decompress_state", "\"deleted\"");
  if (io_path == device_ + "/offset_correction/sequence/start_button") {
    publish(device_ + "/offset_correction/collecting", "true");
    // run() sets the value back to false once this time has passed. Another press meanwhile moves
    // the deadline on.
    collectingUntilMs_ = room_device_now_ms() + kCollectingMs;
  }
}

}  // namespace sim
