#include "web/HttpSession.h"

#include <stdlib.h>

#include <array>
#include <limits>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/filesystem/path.hpp>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/RootServices.h"
#include "core/SessionAccess.h"
#include "core/UploadIO.h"
#include "core/Vertex.h"
#include "core/api/HTMLAPI.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/json_scan.h"
#include "std/platform/mounts.h"
#include "web/WebServer.h"
#include "web/WebsocketSession.h"
#include "web/content_type.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

const StringView kNotFound = "File not found, or can not be opened.\r\n";
const StringView kBadMethod = "Invalid request-method. Only GET and PUT supported.\r\n";
const StringView kSuccess = "{\"status\":\"success\"}\r\n";
const StringView kFailure = "{\"status\":\"failure\"}\r\n";
const StringView kPageFailed = "The page could not be rendered.\r\n";

// A page is rendered into storage reserved at this size, held only while the
// page is rendered and written.
constexpr std::size_t kPageReserve = 8u * 1024 * 1024;
// Requests from the network reach the IO server as an outside client, not as
// the process's own user: the files' modes then refuse what no outside writer
// may change (read-only IOs, pages).
const resmgr::client_info kWebClient{65534, 65534};
// Beast's own limit for request bodies, kept for GET.
constexpr std::uint64_t kGetBodyLimit = 1024 * 1024;

// The folders whose files GET serves, besides the IO tree.
const std::array<StringView, 3> kServedFolders = {"/root/web", "/root/reports", "/root/config/workspaces"};

bool starts_with(StringView text, StringView prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The path lies in the folder (the folder itself or below it).
bool lies_in(StringView path, StringView folder) {
  return starts_with(path, folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The host path of a served file, through the device-root confinement rule
// with the served folder as its bound; empty when refused. Refusals are not
// logged: a request for a missing or foreign path is ordinary traffic.
std::string served_file(const std::string& path) {
  for (StringView folder : kServedFolders) {
    if (lies_in(path, folder)) return device::confined(path, folder, false);
  }
  return {};
}

// The upload IO whose target is the path and that may be written now, by
// this connection as far as logins go.
bool is_writable_upload_target(const std::string& path) {
  RootServices::Hold hold;
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  if (!root) return false;
  UploadIO* found = nullptr;
  root->forEachChildRecursive<UploadIO>([&](UploadIO* io) {
    if (!found && io->target.value.get() == path && io->isWritable()) found = io;
  });
  return found && SessionAccess::allows(*found, path);
}

// Every guarded IO that the document would write below the vertex (as the
// IO file's writer walks it) may be written by this connection.
bool login_allows_document(Vertex& vertex, StringView json) {
  if (!vertex.isWritable()) return true;  // the writer skips it anyway
  if (FieldBase* field = vertex.asField()) {
    auto* io = dynamic_cast<IOBase*>(field->getParent());
    return !io || SessionAccess::allows(*io, field->getPath());
  }
  if (auto* io = dynamic_cast<IOBase*>(&vertex); io && !SessionAccess::allows(*io, io->getPath())) return false;
  bool allowed = true;
  x2x::json_object_for_each(json, [&](StringView key, StringView value) {
    if (Vertex* child = allowed ? vertex.findChild(key) : nullptr) allowed = login_allows_document(*child, value);
  });
  return allowed;
}

// The same for a PUT of an IO file ("/io/<node path>.json").
bool login_allows_io_put(const std::string& path, StringView body) {
  boost::filesystem::path file(path.substr(3));
  boost::filesystem::path node_path = file.parent_path();
  if (file.stem() != "index") node_path /= file.stem();
  RootServices::Hold hold;
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  const std::string name = node_path.string();
  Vertex* node = !root ? nullptr : (name.empty() || name == "/") ? root : root->findPath(name);
  return !node || login_allows_document(*node, body);
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<ISessionManager> manager)
    : strand_(socket.get_executor()),
      socket_(std::move(socket)),
      deadline_(strand_, Clock::time_point::max()),
      manager_(std::move(manager)) {
  WebServer::countHttpSession();
}

HttpSession::~HttpSession() = default;

void HttpSession::run() {
  net::dispatch(strand_, [self = shared_from_this()] {
    self->id_ = self->manager_ ? self->manager_->registerSession(self) : 0;
    if (self->id_ == 0) {
      self->doClose();
      return;
    }
    self->watchDeadline();
    self->readRequest();
  });
}

void HttpSession::close() {
  net::dispatch(strand_, [self = shared_from_this()] { self->doClose(); });
}

void HttpSession::doClose() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The watcher ends the session at once rather than at the stage's deadline.
  setDeadline(Clock::duration::zero());
}

void HttpSession::setDeadline(Clock::duration from_now) { deadline_.expires_at(Clock::now() + from_now); }

void HttpSession::watchDeadline() {
  deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec && ec != net::error::operation_aborted) return;
    if (self->deadline_.expiry() > Clock::now()) {
      self->watchDeadline();
      return;
    }
    self->doClose();
    if (self->manager_ && self->id_ != 0) self->manager_->removeSession(self->id_);
    self->id_ = 0;
  });
}

bool HttpSession::keepAlive() const { return parser_ && parser_->get().keep_alive(); }

bool HttpSession::resolvePath(std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
  if (path == "/") path = "/io";
  if (mounts::is_directory(path)) path.append("/index.html");
  return true;
}

// --- reading ----------------------------------------------------------------------

void HttpSession::readRequest() {
  if (closed_) return;
  setDeadline(std::chrono::seconds(manager_->websocketTimeout()));
  parser_.emplace();
  // Body limits are set per method once the header is known. (No limit at
  // all, boost::none, would refuse every body: the header check compares
  // the length with the empty limit.)
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(beast::error_code ec) {
  if (ec == net::error::operation_aborted) return;
  if (ec == http::error::end_of_stream) return doClose();
  if (ec) return;  // the deadline closes the connection
  if (beast::websocket::is_upgrade(parser_->get())) return upgrade();
  dispatch();
}

void HttpSession::upgrade() {
  setDeadline(std::chrono::seconds(manager_->websocketTimeout()));
  parser_->body_limit(kGetBodyLimit);
  http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec == net::error::operation_aborted) return;
    if (ec == http::error::end_of_stream) return self->doClose();
    if (ec) return;
    self->handOver();
  });
}

void HttpSession::handOver() {
  // From here the connection counts as a WebSocket session only.
  WebServer::countUpgrade();
  auto websocket = std::make_shared<WebsocketSession>(std::move(socket_), manager_);
  websocket->run(parser_->get());
  // This session reads no more: it leaves the manager now instead of at its
  // deadline (closing the socket it no longer holds does nothing).
  doClose();
}

void HttpSession::dispatch() {
  setDeadline(std::chrono::seconds(30));
  const http::verb method = parser_->get().method();
  if (method == http::verb::get) {
    const auto length = parser_->content_length();
    if (length && *length > kGetBodyLimit) return;  // a read error: the deadline closes the connection
    parser_->body_limit(kGetBodyLimit);
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == net::error::operation_aborted) return;
      if (ec == http::error::end_of_stream) return self->doClose();
      if (ec) return;
      self->handleGet();
    });
  } else if (method == http::verb::put) {
    handlePut();
  } else {
    sendText(http::status::method_not_allowed, kBadMethod, "text/plain");
  }
}

// --- GET --------------------------------------------------------------------------

void HttpSession::handleGet() {
  setDeadline(std::chrono::seconds(20));
  std::string path(parser_->get().target());
  if (!resolvePath(path)) return sendText(http::status::not_found, kNotFound, "text/plain");
  if (starts_with(path, "/io") && boost::filesystem::path(path).extension() != ".json") return sendNodePage(path);
  sendFile(path);
}

void HttpSession::sendNodePage(const std::string& path) {
  std::string rest = path.substr(3);
  if (starts_with(rest, "//")) rest.erase(0, 1);
  // Node names hold no query part; "?" never names a node.
  if (rest.find('?') != std::string::npos) return sendText(http::status::not_found, kNotFound, "text/plain");
  const boost::filesystem::path file(rest);
  boost::filesystem::path node_path = file.parent_path();
  if (file.stem() != "index") node_path /= file.stem();

  auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
  {
    RootServices::Hold hold;
    auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
    const std::string name = node_path.string();
    const Vertex* node = !root ? nullptr : name == "/" ? root : root->findPath(name);
    if (!node) return sendText(http::status::not_found, kNotFound, "text/plain");
    std::string& page = response->body();
    page.reserve(kPageReserve);
    try {
      HTMLAPI().generate(node, page);
    } catch (...) {
      LOG("Error: ", "Page of ", node->getPath(), " failed: ", logging::exception_text());
      return sendText(http::status::internal_server_error, kPageFailed, "text/plain");
    }
  }
  response->keep_alive(keepAlive());
  response->set(http::field::server, "QVA");
  response->set(http::field::access_control_allow_origin, "*");
  response->set(http::field::access_control_allow_credentials, "1");
  response->set(http::field::content_type, content_type_for(path));
  response->set(http::field::content_encoding, content_encoding_for(path));
  response->prepare_payload();
  write(response);
}

void HttpSession::sendFile(const std::string& path) {
  auto start = [this, &path](auto response) {
    response->keep_alive(keepAlive());
    response->set(http::field::server, "QVA");
    response->set(http::field::access_control_allow_origin, "*");
    response->set(http::field::access_control_allow_credentials, "1");
    if (filesystem::parent_path(path) == "/root/web") response->set(http::field::cache_control, "public, max-age=86400");
    response->set(http::field::content_type, content_type_for(path));
    response->set(http::field::content_encoding, content_encoding_for(path));
    response->prepare_payload();
    write(response);
  };
  if (lies_in(path, "/io")) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
    if (!mounts::read_file(path, response->body(), kWebClient))
      return sendText(http::status::not_found, kNotFound, "text/plain");
    return start(response);
  }
  const std::string host = served_file(path);
  auto response = std::make_shared<http::response<http::file_body>>(http::status::ok, 11);
  beast::error_code ec;
  if (!host.empty()) response->body().open(host.c_str(), beast::file_mode::scan, ec);
  if (host.empty() || ec) return sendText(http::status::not_found, kNotFound, "text/plain");
  start(response);
}

// --- PUT --------------------------------------------------------------------------

void HttpSession::handlePut() {
  setDeadline(std::chrono::seconds(manager_->httpTimeout()));
  const auto length = parser_->content_length();
  if (length && *length > kUploadLimit) {
    parser_->get().keep_alive(false);
    return sendText(http::status::internal_server_error, kFailure, "application/json");
  }
  parser_->body_limit(kUploadLimit);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onUpload(ec); });
}

void HttpSession::onUpload(beast::error_code ec) {
  if (ec == net::error::operation_aborted) return;
  if (ec == http::error::end_of_stream) return doClose();
  if (ec) {
    // The rest of the body is never read as a request: the reply ends the
    // connection.
    parser_->get().keep_alive(false);
    return sendText(http::status::internal_server_error, kFailure, "application/json");
  }
  std::string path(parser_->get().target());
  const std::string& body = parser_->get().body();
  // The login token of the browser, for the writes a login guards.
  auto access = std::make_shared<SessionAccess>();
  const auto cookie = parser_->get().find(http::field::cookie);
  if (cookie != parser_->get().end()) access->present(SessionAccess::tokenFromCookie(cookie->value()));
  SessionAccess::Scope scope(access);
  bool stored = false;
  if (resolvePath(path)) {
    if (lies_in(path, "/io")) {
      stored = !body.empty() && login_allows_io_put(path, body) && mounts::write_file(path, body, kWebClient);
    } else if (is_writable_upload_target(path)) {
      const std::string host = device::confined(path);
      stored = !host.empty() && filesystem::write_file_atomic(host, body);
    }
  }
  if (stored) return sendText(http::status::ok, kSuccess, "application/json");
  sendText(http::status::internal_server_error, kFailure, "application/json");
}

// --- writing ----------------------------------------------------------------------

void HttpSession::sendText(http::status status, StringView body, StringView content_type) {
  auto response = std::make_shared<http::response<http::string_body>>(status, 11);
  response->keep_alive(keepAlive());
  response->set(http::field::server, "QVA");
  response->set(http::field::access_control_allow_origin, "*");
  response->set(http::field::access_control_allow_credentials, "1");
  response->set(http::field::content_type, content_type);
  response->body() = body.str();
  response->prepare_payload();
  write(response);
}

template <class Response>
void HttpSession::write(std::shared_ptr<Response> response) {
  const bool closes = response->need_eof();
  // The response (and a page's reserved storage) lives until the write ends.
  http::async_write(socket_, *response,
                    [self = shared_from_this(), response, closes](beast::error_code ec, std::size_t) {
                      self->onWritten(ec, closes);
                    });
}

void HttpSession::onWritten(beast::error_code ec, bool closes) {
  if (ec == net::error::operation_aborted) return;
  // A reply that ends the connection is reported as its end of stream.
  if (!ec && closes) ec = http::error::end_of_stream;
  if (ec) LOG("Error: ", "HTTP write error: ", ec.category().name(), ":", ec.value());
  if (ec == http::error::end_of_stream) return drainAndClose();
  if (ec) return;
  readRequest();
}

void HttpSession::drainAndClose() {
  if (closed_) return;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  auto scratch = std::make_shared<std::array<char, 16384>>();
  struct Drain {
    std::shared_ptr<HttpSession> self;
    std::shared_ptr<std::array<char, 16384>> scratch;
    void operator()(beast::error_code ec, std::size_t) {
      if (ec) return self->doClose();
      self->socket_.async_read_some(net::buffer(*scratch), std::move(*this));
    }
  };
  Drain drain{shared_from_this(), scratch};
  socket_.async_read_some(net::buffer(*scratch), std::move(drain));
}
