#include "sim/ModbusServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "std/logging.h"

namespace sim {

namespace {

// Bounds how long an idle server takes to notice a stop or a close request, since neither wakes
// the poll.
constexpr int kModbusServerPollMs = 20;
constexpr int kModbusServerBacklog = 8;

// Asks the kernel which port was bound, because port 0 lets it choose one. Returns 0 when the
// socket cannot be queried.
int modbus_server_bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

// The mutex is not recursive, so observers are copied out and called with it released; they may
// then use the server's own methods.
struct ModbusServer::Shared {
  mutable std::mutex mutex;
  // Listening only, under the mutex: the tests stop and restart it.
  modbus_t* listener = nullptr;
  int listen_fd = -1;
  // Moves on whenever the listening socket changes, so that a poll round
  // that saw the old one does not accept on a number reused since.
  std::uint64_t listen_generation = 0;
  // Receiving and replying, on the server thread; its socket is switched to
  // the connection being served.
  modbus_t* server = nullptr;
  modbus_mapping_t* mapping = nullptr;
  int registers = 0;
  // Open connections: socket and number.
  std::vector<std::pair<int, int>> connections;
  int accepted = 0;
  std::vector<Request> requests;
  std::vector<ConnectionEvent> events;
  std::chrono::milliseconds delay{0};
  int close_after = -1;  // answers left before every connection closes; -1 off
  bool close_now = false;
  std::function<void(const Request&)> on_write;
  std::function<void(const Request&)> on_request;
};

ModbusServer::ModbusServer(int registers, int port) : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.registers = std::max(registers, 0);
  s.mapping = modbus_mapping_new(0, 0, s.registers, 0);
  s.server = modbus_new_tcp("127.0.0.1", port);
  s.listener = modbus_new_tcp("127.0.0.1", port);
  if (!s.mapping || !s.server || !s.listener) {
    LOG("Error: ", modbus_strerror(errno), " simulated Modbus server");
    return;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!openListener()) return;
  port_ = modbus_server_bound_port(s.listen_fd);
  if (port != port_) {
    // Listening again must take the same port as the first time.
    modbus_free(s.listener);
    s.listener = modbus_new_tcp("127.0.0.1", port_);
  }
  thread_ = std::thread([this] { serve(); });
}

// The thread has to end first: it uses the sockets, contexts and mapping released below.
ModbusServer::~ModbusServer() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  Shared& s = *shared_;
  for (const auto& [fd, number] : s.connections) ::close(fd);
  if (s.listen_fd >= 0) ::close(s.listen_fd);
  if (s.listener) modbus_free(s.listener);
  if (s.server) modbus_free(s.server);
  if (s.mapping) modbus_mapping_free(s.mapping);
}

// With the mutex held.
bool ModbusServer::openListener() {
  Shared& s = *shared_;
  // Already listening counts as success, so a second listenAgain() keeps the socket and its
  // generation.
  if (s.listen_fd >= 0) return true;
  const int fd = modbus_tcp_listen(s.listener, kModbusServerBacklog);
  if (fd < 0) {
    LOG("Error: ", modbus_strerror(errno), " simulated Modbus server on 127.0.0.1:", port_);
    return false;
  }
  // A connection that goes between the poll and the accept must not block
  // the server (and the tests waiting for its lock).
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  s.listen_fd = fd;
  ++s.listen_generation;
  return true;
}

// While this thread runs, it alone adds, closes and removes connections, so a descriptor from the
// list stays valid even where the mutex is released.
void ModbusServer::serve() {
  Shared& s = *shared_;
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  const int header = modbus_get_header_length(s.server);
  auto drop = [&s](int fd) {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = std::find_if(s.connections.begin(), s.connections.end(), [fd](const auto& c) { return c.first == fd; });
    if (it == s.connections.end()) return;
    ::close(fd);
    // The event carries the connection's number, not its fd: the kernel may hand the same fd to a
    // later connection, while numbers run 1, 2, 3 and do not repeat.
    s.events.push_back({it->second, false});
    s.connections.erase(it);
  };
  while (!stopping_.load()) {
    std::vector<pollfd> fds;
    std::uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.close_now) {
        for (const auto& [fd, number] : s.connections) {
          ::close(fd);
          s.events.push_back({number, false});
        }
        s.connections.clear();
        s.close_now = false;
      }
      for (const auto& [fd, number] : s.connections) fds.push_back({fd, POLLIN, 0});
      generation = s.listen_generation;
      // The listener goes last; the accept step finds it with fds.back().
      if (s.listen_fd >= 0) fds.push_back({s.listen_fd, POLLIN, 0});
    }
    // With nothing to watch, fds is empty and poll just waits out its time-out, so fds.back()
    // below always has an element.
    if (::poll(fds.data(), fds.size(), kModbusServerPollMs) <= 0) continue;
    // Connections first: a client that closes one connection and then opens
    // another is seen in that order even when both arrive in one round.
    for (const pollfd& p : fds) {
      if (p.revents == 0 || stopping_.load()) continue;
      // The listener's entry is in fds too; it is not among the connections and is left to the
      // accept step.
      bool is_client = false;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        is_client = std::any_of(s.connections.begin(), s.connections.end(),
                                [&p](const auto& c) { return c.first == p.fd; });
      }
      if (!is_client) continue;
      modbus_set_socket(s.server, p.fd);
      const int length = modbus_receive(s.server, query);
      if (length < 0) {
        drop(p.fd);
        continue;
      }
      if (length == 0) continue;  // a frame for another unit
      Request request;
      // The header takes 7 bytes over TCP, so the function is query[7] and the address is query[8]
      // and query[9], high byte first: 0x01 0x2C gives 300. In a single-register write the count
      // field holds the value written.
      request.function = query[header];
      request.address = (query[header + 1] << 8) | query[header + 2];
      request.count = (query[header + 3] << 8) | query[header + 4];
      if (request.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        // The byte count sits at header + 5 and the words follow it. The check against length
        // stops at the last complete word: a two-word frame has 17 bytes, and the word for i = 1
        // ends at index 16.
        for (int i = 0; i < request.count && header + 7 + 2 * i < length; ++i)
          request.words.push_back(static_cast<std::uint16_t>((query[header + 6 + 2 * i] << 8) | query[header + 7 + 2 * i]));
      }
      std::chrono::milliseconds delay{0};
      std::function<void(const Request&)> on_request;
      const Request received = request;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Recorded before the delay, so requests() shows a request whose answer is still held
        // back.
        s.requests.push_back(std::move(request));
        delay = s.delay;
        on_request = s.on_request;
      }
      const auto until = std::chrono::steady_clock::now() + delay;
      // Short sleeps let the destructor end a long delay early.
      while (!stopping_.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Runs before the reply is built, so a setWord() made here already shows in the answer.
      if (on_request) on_request(received);
      const int code = exceptions_.take();
      std::function<void(const Request&)> on_write;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (code != 0) modbus_reply_exception(s.server, query, static_cast<unsigned>(code));
        else modbus_reply(s.server, query, length, s.mapping);
        // Exception answers count too. After closeAfter(2) the counter goes 2, 1, 0 and the
        // connections close at the start of the next round, once the second answer has gone out.
        if (s.close_after > 0 && --s.close_after == 0) {
          s.close_after = -1;
          s.close_now = true;
        }
        if (code == 0 && received.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) on_write = s.on_write;
      }
      if (on_write) on_write(received);
    }
    const pollfd& last = fds.back();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The mutex was free during the poll, so the listener may have gone or changed. If nothing was
    // listening then, the last entry is a client's.
    if (stopping_.load() || s.listen_fd < 0 || last.fd != s.listen_fd || generation != s.listen_generation ||
        !(last.revents & POLLIN))
      continue;
    int listen_fd = s.listen_fd;
    const int fd = modbus_tcp_accept(s.server, &listen_fd);
    if (fd < 0) continue;
    s.connections.emplace_back(fd, ++s.accepted);
    s.events.push_back({s.accepted, true});
  }
}

std::uint16_t ModbusServer::word(int address) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->mapping || address < 0 || address >= shared_->registers) return 0;
  return shared_->mapping->tab_registers[address];
}

// Takes the mutex once per word, so a client's write can land between two of them. Addresses
// outside the registers read as 0.
std::vector<std::uint16_t> ModbusServer::words(int address, int count) const {
  std::vector<std::uint16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(word(address + i));
  return out;
}

void ModbusServer::setWord(int address, std::uint16_t value) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->mapping || address < 0 || address >= shared_->registers) return;
  shared_->mapping->tab_registers[address] = value;
}

// Words outside the registers are dropped: with 10 registers, three values at address 8 set 8 and
// 9 only.
void ModbusServer::setWords(int address, const std::vector<std::uint16_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) setWord(address + static_cast<int>(i), values[i]);
}

std::vector<ModbusServer::Request> ModbusServer::requests() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->requests;
}

void ModbusServer::clearRequests() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->requests.clear();
}

std::vector<ModbusServer::ConnectionEvent> ModbusServer::connectionEvents() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->events;
}

int ModbusServer::openConnections() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return static_cast<int>(shared_->connections.size());
}

void ModbusServer::onWrite(std::function<void(const Request&)> observer) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->on_write = std::move(observer);
}

void ModbusServer::onRequest(std::function<void(const Request&)> observer) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->on_request = std::move(observer);
}

void ModbusServer::delayAnswers(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->delay = delay;
}

void ModbusServer::closeAfter(int requests) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Zero or less closes at the next round without waiting for an answer, and cancels a countdown
  // in progress.
  if (requests <= 0) {
    shared_->close_now = true;
    shared_->close_after = -1;
  } else {
    shared_->close_after = requests;
  }
}

void ModbusServer::stopListening() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->listen_fd < 0) return;
  // The server thread's poll holds the socket until it returns: shutting it
  // down first refuses connections from now on.
  ::shutdown(shared_->listen_fd, SHUT_RDWR);
  ::close(shared_->listen_fd);
  shared_->listen_fd = -1;
  ++shared_->listen_generation;
}

bool ModbusServer::listenAgain() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->listener || port_ == 0) return false;
  return openListener();
}

}  // namespace sim
