/*
 * Speaks Channel Access over a blocking TCP socket whose timeouts bound each wait. Outgoing
 * messages are put together by the ca helpers and leave through sendRaw; incoming ones are cut
 * from the stream by receive, which the calls that await a certain answer repeat. Call greet
 * before createChannel, whose returned server id is what subscribe takes. The free functions find
 * ports and decode big-endian payload fields.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {

// The timeout is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. When the
// connection fails, fd_ returns to -1, which connected() reports.
RawClient::RawClient(std::uint16_t port, int timeout_ms) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

std::string RawClient::localAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns a write
// to a closed circuit into an error instead of a SIGPIPE that would end the test program.
bool RawClient::sendRaw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Without a payload the header's size is forced to 0. A header that announces bytes which do not
// follow has to go through sendRaw.
bool RawClient::send(const ca::Header& header, const std::string& payload) {
  std::string message;
  if (payload.empty()) {
    ca::Header h = header;
    h.payloadSize = 0;
    ca::append_header(h, message);
  } else {
    ca::append_message(header, payload, message);
  }
  return sendRaw(message);
}

// Fails on a timeout, an error or a close. Bytes read until then are dropped, so the stream is no
// longer at the start of a message.
bool RawClient::readExactly(char* to, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd_, to + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<RawMessage> RawClient::receive() {
  char head[ca::kHeaderSize];
  if (fd_ < 0 || !readExactly(head, sizeof head)) return std::nullopt;
  RawMessage m;
  m.header = ca::read_header(reinterpret_cast<const unsigned char*>(head));
  // A size of 0xFFFF with a count of 0 marks the extended header: the real size and count follow
  // as two 32-bit numbers.
  if (m.header.payloadSize == 0xFFFF && m.header.count == 0) {
    char extension[8];
    if (!readExactly(extension, 8)) return std::nullopt;
    m.header.payloadSize = ca::read32(reinterpret_cast<const unsigned char*>(extension));
    m.header.count = ca::read32(reinterpret_cast<const unsigned char*>(extension) + 4);
  }
  m.payload.resize(m.header.payloadSize);
  if (!m.payload.empty() && !readExactly(m.payload.data(), m.payload.size())) return std::nullopt;
  return m;
}

// Skipped messages are lost to later calls. The limit ends the search when a server keeps sending
// other commands.
std::optional<RawMessage> RawClient::receive(std::uint16_t command) {
  for (int skipped = 0; skipped < 1000; ++skipped) {
    auto m = receive();
    if (!m || m->header.command == command) return m;
  }
  return std::nullopt;
}

// Discards what is still unread until the stream ends. A reset counts as closed, a timeout does
// not.
bool RawClient::closedByServer() {
  char byte;
  while (true) {
    const ssize_t r = recv(fd_, &byte, 1, 0);
    if (r == 0) return true;
    if (r < 0) return errno == ECONNRESET;
  }
}

// The explicit lengths keep the terminating zero in the payload: "tester" has 6 characters, so 7
// are taken. Answers are not read here.
bool RawClient::greet() {
  return send({ca::VERSION, 0, 0, ca::kMinorVersion, 0, 0}) &&
         send({ca::CLIENT_NAME, 0, 0, 0, 0, 0}, std::string("tester\0", 7)) &&
         send({ca::HOST_NAME, 0, 0, 0, 0, 0}, std::string("localhost\0", 10));
}

// Messages that carry another command or cid are skipped, such as the server's VERSION. In the
// answer p1 repeats the cid and p2 is the server's id.
std::optional<std::uint32_t> RawClient::createChannel(const std::string& name, std::uint32_t cid,
                                                      std::uint16_t* native_type, std::uint32_t* native_count) {
  if (!send({ca::CREATE_CHAN, 0, 0, 0, cid, ca::kMinorVersion}, name + std::string(1, '\0'))) return std::nullopt;
  for (int i = 0; i < 100; ++i) {
    auto m = receive();
    if (!m) return std::nullopt;
    if (m->header.command == ca::CREATE_CH_FAIL && m->header.p1 == cid) return std::nullopt;
    if (m->header.command == ca::CREATE_CHAN && m->header.p1 == cid) {
      if (native_type) *native_type = m->header.dataType;
      if (native_count) *native_count = m->header.count;
      return m->header.p2;
    }
  }
  return std::nullopt;
}

bool RawClient::subscribe(std::uint32_t sid, std::uint16_t type, std::uint32_t count, std::uint32_t subscription) {
  std::string request(16, '\0');
  // The event mask is a big-endian 16-bit number at offset 12, so its low byte is at 13.
  request[13] = 1;  // value events
  return send({ca::EVENT_ADD, 0, type, count, sid, subscription}, request);
}

// The descriptor stays open until the destructor, so its number cannot be reused while another
// thread is still in recv.
void RawClient::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Binding to port 0 lets the system choose a TCP port, and getsockname writes it into the address
// that the UDP socket then tries. Returns 0 when 50 attempts find no port free for both.
std::uint16_t free_port() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const bool free = bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(udp);
    close(tcp);
    if (free) return ntohs(address.sin_port);
  }
  return 0;
}

// The caller makes sure that the bytes from `at` on lie within the string; the same holds for the
// two functions below.
std::uint16_t be16(const std::string& b, std::size_t at) {
  return ca::read16(reinterpret_cast<const unsigned char*>(b.data() + at));
}

std::uint32_t be32(const std::string& b, std::size_t at) {
  return ca::read32(reinterpret_cast<const unsigned char*>(b.data() + at));
}

// Joins the two halves, high word first, and copies the bits: 0x3FF80000 and 0 give 1.5.
double be_double(const std::string& b, std::size_t at) {
  const std::uint64_t bits = static_cast<std::uint64_t>(be32(b, at)) << 32 | be32(b, at + 4);
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

}  // namespace test
