/*
 * A single background thread accepts clients one after another and answers their SMTP commands, so
 * a second client waits until the first session is over. The constructor has the socket listening
 * before it starts that thread, which makes the port valid as soon as the object exists. Each
 * conversation is recorded in a local session and moved into the shared list under the mutex when
 * it ends, which wakes waiting tests. Connection hides whether bytes travel plain or through TLS,
 * so the command loop is the same for both.
 */
#include "SmtpSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace test {

namespace {

// A self-signed certificate for 127.0.0.1 and its key in a server context;
// the certificate is written to the PEM file for the client to trust.
SSL_CTX* make_context(const std::string& pem_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) throw std::runtime_error("sink: no key");
  // The field counts from zero: 2 means X.509 version 3, which the extensions below need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour in the past tolerates small clock differences; the end lies one day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // Clients that connect by address match it against the subject alternative name, and the CA flag
  // lets the certificate serve as its own trust anchor.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers every field and extension, so signing has to come after all of them are
  // set.
  X509_sign(cert, key, EVP_sha256());

  FILE* file = std::fopen(pem_path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("sink: cannot write " + pem_path);
  PEM_write_X509(file, cert);
  std::fclose(file);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, cert);
  SSL_CTX_use_PrivateKey(context, key);
  // The context holds its own references to both objects, so the local ones are released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return context;
}

// One client connection, plain or after STARTTLS.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // The TLS closing notice must go out while the socket is still open. SSL_set_fd leaves the
  // descriptor with its caller, so it is closed here in both modes.
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }

  bool startTls(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    // Plain bytes read ahead before the handshake must not be taken for commands of the encrypted
    // session.
    pending_.clear();
    return SSL_accept(ssl_) == 1;
  }

  bool send(const std::string& text) {
    if (ssl_ != nullptr) return SSL_write(ssl_, text.data(), int(text.size())) == int(text.size());
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and could end
    // the test process.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }

  // Everything up to the marker (which is consumed); false when the client
  // went away or stayed silent too long.
  bool readUntil(const std::string& marker, std::string& out) {
    for (;;) {
      // The search covers the whole buffer each time, so a marker split across two reads is still
      // found. Surplus stays for the next call: "NOOP\r\nQUIT\r\n" yields "NOOP" and keeps
      // "QUIT\r\n".
      std::size_t at = pending_.find(marker);
      if (at != std::string::npos) {
        out = pending_.substr(0, at);
        pending_.erase(0, at + marker.size());
        return true;
      }
      char buffer[4096];
      int n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer) : int(recv(fd_, buffer, sizeof buffer, 0));
      if (n <= 0) return false;
      pending_.append(buffer, std::size_t(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string pending_;
};

// Upper-cases the first word, so "mail FROM:<a>" gives "MAIL"; a line without a space is taken
// whole.
std::string verb(const std::string& line) {
  std::string word = line.substr(0, line.find(' '));
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

SmtpSink::SmtpSink(bool tls, const std::string& folder) : tls_(tls) {
  if (tls_) {
    certificate_ = folder + "/sink-ca.pem";
    context_ = make_context(certificate_);
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("sink: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

// The thread uses the listener and the context, so it is joined before either is released. The
// join waits for a session in progress to finish.
SmtpSink::~SmtpSink() {
  stop_ = true;
  thread_.join();
  close(listener_);
  if (context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void SmtpSink::onConnect(std::function<void()> function) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_connect_ = std::move(function);
}

void SmtpSink::run() {
  while (!stop_) {
    pollfd fds{listener_, POLLIN, 0};
    // Waking every 50 ms lets the loop notice stop_ even when no client comes.
    if (poll(&fds, 1, 50) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops talking ends its session instead of hanging the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    serve(fd);
  }
}

void SmtpSink::serve(int fd) {
  Session session;
  {
    Connection client(fd);
    std::function<void()> on_connect;
    {
      // The callback is copied under the lock but called without it, so it may itself call
      // sessions() or onConnect().
      std::lock_guard<std::mutex> lock(mutex_);
      on_connect = on_connect_;
    }
    if (on_connect) on_connect();
    client.send("220 127.0.0.1 ESMTP sink\r\n");
    std::string line;
    while (client.readUntil("\r\n", line)) {
      session.commands.push_back(line);
      std::string command = verb(line);
      bool ok = true;
      if (command == "EHLO" || command == "HELO") {
        // STARTTLS is offered only while the session is still plain; after the handshake the
        // client's next EHLO gets the shorter list.
        ok = client.send(tls_ && !session.tls ? "250-sink\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"
                                              : "250-sink\r\n250 AUTH PLAIN\r\n");
      } else if (command == "STARTTLS") {
        if (!tls_ || session.tls) {
          ok = client.send("454 TLS not available\r\n");
        } else {
          ok = client.send("220 Ready to start TLS\r\n") && client.startTls(static_cast<SSL_CTX*>(context_));
          session.tls = ok;
        }
      } else if (command == "AUTH") {
        // Without an initial response the credentials follow on their own line.
        if (line.size() <= 10) {
          // "AUTH PLAIN" alone is exactly 10 characters, so a longer line already carries its
          // credentials.
          ok = client.send("334 \r\n") && client.readUntil("\r\n", line);
          if (ok) session.commands.push_back(line);
        }
        ok = ok && client.send("235 Authentication successful\r\n");
      } else if (command == "MAIL" || command == "RCPT" || command == "RSET" || command == "NOOP") {
        ok = client.send("250 OK\r\n");
      } else if (command == "DATA") {
        // The marker includes the line break before the dot, so "Hi\r\n.\r\n" is stored as "Hi".
        // Dots doubled by the client stay doubled.
        ok = client.send("354 End data with <CR><LF>.<CR><LF>\r\n") && client.readUntil("\r\n.\r\n", session.data) &&
             client.send("250 OK: queued\r\n");
      } else if (command == "QUIT") {
        client.send("221 Bye\r\n");
        break;
      } else {
        ok = client.send("500 Unknown command\r\n");
      }
      if (!ok) break;
    }
  }
  // The inner block has closed the connection by now, so a session is counted only after its
  // socket is gone.
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.push_back(std::move(session));
  ended_.notify_all();
}

// Returns true at once if enough sessions have already ended, and false if the count is still
// short at the timeout.
bool SmtpSink::waitForSessions(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, timeout, [&] { return sessions_.size() >= count; });
}

std::vector<SmtpSink::Session> SmtpSink::sessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_;
}

}  // namespace test
