#pragma once
// A small SMTP server on 127.0.0.1 for tests of the mail client: it accepts
// every login, sender and recipient, keeps what each session said and never
// passes a message on. With TLS it offers STARTTLS with a self-signed
// certificate for 127.0.0.1, written to a PEM file that the client is told to
// trust (CURL_CA_BUNDLE); without TLS it refuses STARTTLS.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

class SmtpSink {
 public:
  struct Session {
    std::vector<std::string> commands;  // every command line, as received
    std::string data;                   // the message after DATA, without the final "."
    bool tls = false;                   // STARTTLS completed
  };

  // The certificate goes to "<folder>/sink-ca.pem" when tls is true.
  SmtpSink(bool tls, const std::string& folder);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  const std::string& certificate() const { return certificate_; }

  // Runs on the sink's thread when a client has connected, before the
  // greeting: the client is waiting then.
  void onConnect(std::function<void()> function);

  // Waits at most the timeout until that many sessions have ended.
  bool waitForSessions(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<Session> sessions();

 private:
  void run();
  void serve(int fd);

  bool tls_;
  std::string certificate_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::function<void()> on_connect_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<Session> sessions_;
  std::thread thread_;
};

}  // namespace test
