#pragma once
// One accepted TCP connection of the web server, served with HTTP/1.1: node
// pages and files for GET, uploads and IO writes for PUT, 405 for any other
// method, and the hand-over of a WebSocket upgrade to a WebsocketSession.
//
// What is served and written. GET reads only the browser application
// ("/root/web", cacheable for a day), the IO tree ("/io": node pages, and the
// JSON of nodes and fields), the reports ("/root/reports") and the workspace
// files ("/root/config/workspaces"), each file by its real path inside the
// real path of its folder, so that neither ".." nor a link leads elsewhere:
// keys, credentials and the rest of the device are never served. PUT writes
// only the "target" of an upload IO that is writable at that moment, through
// a temporary file renamed over the target, or sets a field through the IO
// tree ("/io/<IO>/value.json") when a live-data "set" could. An upload's body
// goes to its temporary file as it arrives (nothing of it is held in memory);
// it must keep arriving, and only a few uploads run at once, so slow ones
// cannot occupy the server.
//
// Life: the listener makes the session and calls run; every handler runs on
// the session's strand of the web server's loop, and pending operations hold
// the session. A deadline timer bounds each stage (the wait for a request by
// the WebSocket time-out, a dispatched request by 30 s, a GET reply by 20 s,
// an upload by the HTTP time-out); when it passes, the connection is closed
// and the session leaves the session manager.
//
// Only the web sources include this header (it carries the network library).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "std/StringView.h"
#include "web/ISession.h"
#include "web/ISessionManager.h"
#include "web/PageCache.h"

struct OutsideWriter;

class HttpSession : public ISession, public std::enable_shared_from_this<HttpSession> {
 public:
  using tcp = boost::asio::ip::tcp;
  // The session's strand: the executor of the accepted socket, which the
  // listener makes on a strand of the web server's loop.
  using Strand = boost::asio::any_io_executor;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  // The largest upload (8 MiB).
  static constexpr std::uint64_t kUploadLimit = 8ull * 1024 * 1024;

  // The socket's executor is the session's strand (accepted into a socket
  // made with boost::asio::make_strand).
  HttpSession(tcp::socket socket, std::shared_ptr<ISessionManager> manager);
  ~HttpSession() override;

  // Registers with the session manager and reads the first request.
  void run();
  // Shuts the connection down and closes it; from any thread.
  void close() override;

  // Checks a request path and completes it in place: false for an empty
  // path, one without a leading "/" or one holding ".."; "/" becomes "/io";
  // a directory gets "/index.html".
  static bool resolvePath(std::string& path);
  // A reply with a text body.
  void sendText(boost::beast::http::status status, StringView body, StringView content_type);
  // A write refused (403, logged) or aimed at nothing (404): the failure JSON
  // with the path and the reason.
  void sendRefusal(boost::beast::http::status status, const std::string& path, const std::string& reason);

  int sessionId() const { return id_; }

 private:
  // Who writes through this request: its peer and the login its cookie shows.
  OutsideWriter writer() const;
  using Clock = std::chrono::steady_clock;

  void setDeadline(std::chrono::steady_clock::duration from_now);
  void watchDeadline();
  void readRequest();
  void onHeader(boost::beast::error_code ec);
  void upgrade();
  // Gives the socket and the upgrade request to a new WebsocketSession.
  void handOver();
  void dispatch();
  void handleGet();
  void handlePut();
  // A PUT of a value to the IO tree, its body read whole.
  void onUpload(boost::beast::error_code ec);
  // A PUT of a file, its body streamed to a temporary file.
  void readUpload();
  void onUploadPart(boost::beast::error_code ec);
  // Closes the temporary file and renames it over the target when the body
  // is complete, else removes it; frees the upload's slot. Whether the
  // target was written.
  bool endUpload(bool complete);
  // A node page: the kept one while it is current, else rendered (and kept).
  void sendNodePage(const std::string& path);
  // Shared bytes (a node page, a served file), with the headers of the
  // path's type, in their gzip form when the client takes it and the type
  // gains from it.
  void sendContent(std::shared_ptr<const SharedContent> content, const std::string& path);
  // Completes a reply with a text body (a page, a file of the IO tree) and
  // writes it: the headers of the path's type, compressed when the client
  // takes gzip and the type gains from it.
  void sendBody(std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> response,
                const std::string& path);
  // A file of the IO tree, or of a served folder (a folder's path sends its
  // index.html).
  void sendFile(std::string path);
  template <class Response>
  void write(std::shared_ptr<Response> response);
  void onWritten(boost::beast::error_code ec, bool closes);
  // After a reply that ends the connection: no more sending, and whatever
  // the client still sends (an upload that was refused) is read and dropped,
  // so that the client sees the reply before the connection closes.
  void drainAndClose();
  void doClose();
  bool keepAlive() const;

  Strand strand_;
  tcp::socket socket_;
  boost::asio::steady_timer deadline_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // The file upload in progress.
  struct Upload {
    explicit Upload(boost::beast::http::request_parser<boost::beast::http::string_body>&& header)
        : parser(std::move(header)) {}
    boost::beast::http::request_parser<boost::beast::http::file_body> parser;
    std::string target;
    std::string temporary;
    Clock::time_point end;
    bool slot = false;
  };
  std::optional<Upload> upload_;
  std::shared_ptr<ISessionManager> manager_;
  int id_ = 0;
  bool closed_ = false;
};
