#include "web/HttpSession.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/filesystem/path.hpp>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/NodeAddressScope.h"
#include "core/RootServices.h"
#include "core/SessionAccess.h"
#include "core/UploadIO.h"
#include "core/WriteGate.h"
#include "core/Vertex.h"
#include "core/api/HTMLAPI.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/gzip.h"
#include "std/logging.h"
#include "std/json_scan.h"
#include "std/platform/mounts.h"
#include "std/x2x.h"
#include "web/FileCache.h"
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

// A page is rendered into storage reserved ahead, held only while the page is
// rendered and written, so that a large page is not grown step by step: a
// quarter more than the largest of the recent pages. (A fixed reserve of
// megabytes cost more than the page: the allocator gave fresh memory for it
// every time, and each of its pages faulted in as the page was written.)
constexpr std::size_t kPageReserveLeast = 64u * 1024;
std::atomic<std::size_t> recent_page_size{0};

std::size_t page_reserve() {
  const std::size_t recent = recent_page_size.load(std::memory_order_relaxed);
  return std::max(kPageReserveLeast, recent + recent / 4);
}

// The hint follows the pages served: it takes a larger page at once and
// comes down slowly after a large one.
void note_page_size(std::size_t size) {
  const std::size_t recent = recent_page_size.load(std::memory_order_relaxed);
  recent_page_size.store(size >= recent ? size : recent - (recent - size) / 8, std::memory_order_relaxed);
}

// The storage of written pages, kept for the next pages. A page is larger
// than what the allocator keeps for reuse: its storage came fresh from the
// system each time and faulted in piece by piece as the page was written,
// which cost more than writing it. Kept up to a bound in all.
constexpr std::size_t kSparePageBytes = 4u * 1024 * 1024;
std::mutex spare_pages_mutex;
std::vector<std::string> spare_pages;
std::size_t spare_page_bytes = 0;

std::string take_page_storage() {
  std::string page;
  {
    std::lock_guard<std::mutex> lock(spare_pages_mutex);
    if (!spare_pages.empty()) {
      page = std::move(spare_pages.back());
      spare_pages.pop_back();
      spare_page_bytes -= page.capacity();
    }
  }
  page.clear();
  page.reserve(page_reserve());
  return page;
}

void give_back_page_storage(std::string page) {
  std::lock_guard<std::mutex> lock(spare_pages_mutex);
  if (spare_page_bytes + page.capacity() > kSparePageBytes) return;
  spare_page_bytes += page.capacity();
  spare_pages.push_back(std::move(page));
}

// A page about to be rendered, whose storage goes back to the spare pages
// once no reply and no cache holds the page any more.
std::shared_ptr<PageCache::Page> make_page() {
  return std::shared_ptr<PageCache::Page>(new PageCache::Page(take_page_storage()), [](PageCache::Page* page) {
    give_back_page_storage(std::move(page->bytes));
    delete page;
  });
}

// The headers every reply of content carries.
template <class Response>
void set_content_headers(Response& response, bool keep_alive, const std::string& path, StringView type,
                         StringView encoding) {
  response.keep_alive(keep_alive);
  response.set(http::field::server, "QVA");
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_credentials, "1");
  if (filesystem::parent_path(path) == "/root/web") response.set(http::field::cache_control, "public, max-age=86400");
  response.set(http::field::content_type, type);
  response.set(http::field::content_encoding, encoding);
  response.prepare_payload();
}

// Requests from the network reach the IO server as an outside client, not as
// the process's own user: the files' modes then refuse what no outside writer
// may change (read-only IOs, pages).
const resmgr::client_info kWebClient{65534, 65534};
// Replies shorter than this go uncompressed: the gain would not pay for the
// work.
constexpr std::size_t kCompressFrom = 1024;
// Served files up to this size are sent from memory in one write (and
// compressed when the client takes it); larger ones stream from the disk.
constexpr std::uint64_t kWholeFileLimit = 1024 * 1024;
// A PUT of a value to the IO tree: one JSON text.
constexpr std::uint64_t kIOWriteLimit = 1024 * 1024;
// Uploads to files in progress at once.
constexpr int kUploadSlots = 4;
std::atomic<int> uploads_in_progress{0};
std::atomic<unsigned> upload_counter{0};
// Beast's own limit for request bodies, kept for GET.
constexpr std::uint64_t kGetBodyLimit = 1024 * 1024;

// The folders whose files GET serves, besides the IO tree.
const std::array<StringView, 3> kServedFolders = {"/root/web", "/root/reports", "/root/config/workspaces"};
// Single files of a folder that is not served, which pages offer for
// download: the calibration store. Their folder also holds the users' and
// the policies' files, so each is bound by its folder and must be the file
// itself, not a link to another file in it.
struct ServedFile {
  StringView path;
  StringView folder;
};
const std::array<ServedFile, 1> kServedFiles = {{{"/root/config/calibration.json", "/root/config"}}};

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
  for (const ServedFile& file : kServedFiles) {
    if (StringView(path) != file.path) continue;
    std::string host = device::confined(path, file.folder, false);
    // The confined path is the link's target: the name itself must be no link.
    struct stat link {};
    if (host.empty() || ::lstat(device::path(path).c_str(), &link) != 0 || !S_ISREG(link.st_mode)) return {};
    return host;
  }
  return {};
}

// The node path that a path below "/io" names (the rest after "/io"): the
// parent joined with the stem, the stem left out when it is "index", so
// "/device/adc.html" names /device/adc and "/index.html" the root "/".
std::string node_path_of(std::string rest) {
  if (starts_with(rest, "//")) rest.erase(0, 1);
  const boost::filesystem::path file(rest);
  boost::filesystem::path node_path = file.parent_path();
  if (file.stem() != "index") node_path /= file.stem();
  const std::string name = node_path.string();
  return name.empty() ? "/" : name;
}

// The vertex a node path names below the root; the caller keeps the hold
// while it uses it.
Vertex* find_node(const RootServices::Hold& hold, const std::string& name) {
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  if (!root) return nullptr;
  return name == "/" ? root : root->findPath(name);
}

// Whether the path names a directory. In the IO tree a name without an
// extension that names a vertex is one (its page and JSON are the files in
// it): asking the IO server would render the node's page just to learn that.
// Elsewhere the host's file system says.
bool names_directory(const std::string& path) {
  if (lies_in(path, "/io")) {
    const std::string rest = path.substr(3);
    if (boost::filesystem::path(rest).has_extension()) return false;
    RootServices::Hold hold;
    return find_node(hold, node_path_of(rest)) != nullptr;
  }
  const std::string host = mounts::host_path(path);
  return !host.empty() && filesystem::is_directory(host);
}

// Why a write was refused, for the reply and the log: 404 for a target that
// does not exist, 403 for one the write gate refuses.
struct Refusal {
  http::status status = http::status::ok;
  std::string path;
  std::string reason;
  bool refused() const { return status != http::status::ok; }
};

const char* const kNoTarget = "no such target";

Refusal not_found(StringView path) { return {http::status::not_found, path.str(), kNoTarget}; }

Refusal gate_refusal(const Vertex& vertex, const OutsideWriter& writer) {
  std::string reason = write_gate::refusal(vertex, writer);
  if (reason.empty()) return {};
  return {http::status::forbidden, vertex.getPath(), std::move(reason)};
}

// The received file in place of the target, by the upload IO of the target.
bool replace_upload_target(const std::string& received, const std::string& target) {
  RootServices::Hold hold;
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  UploadIO* found = nullptr;
  if (root)
    root->forEachChildRecursive<UploadIO>([&](UploadIO* io) {
      if (!found && !io->target.value.get().empty() && io->targetFile() == target) found = io;
    });
  return found ? found->replaceTarget(received, target) : filesystem::rename(received, target);
}

// The upload IO whose target is the path must exist and let this writer
// write now.
Refusal upload_refusal(const std::string& path, const OutsideWriter& writer) {
  RootServices::Hold hold;
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  if (!root) return not_found(path);
  std::vector<UploadIO*> found;
  root->forEachChildRecursive<UploadIO>([&](UploadIO* io) {
    if (io->target.value.get() == path) found.push_back(io);
  });
  if (found.empty()) return not_found(path);
  Refusal first;
  for (UploadIO* io : found) {
    Refusal refusal = gate_refusal(*io, writer);
    if (!refusal.refused()) return {};
    if (!first.refused()) first = std::move(refusal);
  }
  return first;
}

// Every field with a value that the document would write below the vertex
// (as the IO file's writer walks it) may be written by this writer. The
// fields that are never written from outside (attributes such as "readonly"
// in a document read back whole) are skipped as that writer skips them,
// unless the request names one itself.
Refusal document_refusal(const Vertex& vertex, StringView json, const OutsideWriter& writer, bool named) {
  if (const FieldBase* field = vertex.asField()) {
    std::string reason = write_gate::refusal(*field, writer);
    if (reason.empty() || (!named && !write_gate::written_from_outside(field->getName()))) return {};
    return {http::status::forbidden, field->getPath(), std::move(reason)};
  }
  Refusal refusal;
  x2x::json_object_for_each(json, [&](StringView key, StringView value) {
    if (refusal.refused()) return;
    if (const Vertex* child = const_cast<Vertex&>(vertex).findChild(key))
      refusal = document_refusal(*child, value, writer, false);
  });
  return refusal;
}

// The same for a PUT of an IO file ("/io/<node path>.json").
Refusal io_put_refusal(const std::string& path, StringView body, const OutsideWriter& writer) {
  RootServices::Hold hold;
  const Vertex* node = find_node(hold, node_path_of(path.substr(3)));
  if (!node) return not_found(path);
  return document_refusal(*node, body, writer, true);
}

// The failure reply of a refusal: its status, and the path and the reason
// for the client.
std::string refusal_body(const std::string& path, const std::string& reason) {
  std::string body = "{\"status\":\"failure\",\"path\":";
  x2x::to_json(path, body);
  body.append(",\"reason\":");
  x2x::to_json(reason, body);
  body.append("}\r\n");
  return body;
}

// What the request's cookie presents for the writes a login guards.
template <class Request>
std::shared_ptr<SessionAccess> accessOf(const Request& request) {
  auto access = std::make_shared<SessionAccess>();
  const auto cookie = request.find(http::field::cookie);
  if (cookie != request.end()) access->present(SessionAccess::tokenFromCookie(cookie->value()));
  return access;
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<ISessionManager> manager)
    : strand_(socket.get_executor()),
      socket_(std::move(socket)),
      deadline_(strand_, Clock::time_point::max()),
      manager_(std::move(manager)) {
  WebServer::countHttpSession();
}

HttpSession::~HttpSession() { endUpload(false); }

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

namespace {

// An absolute path without "..": the only form a request may name.
bool is_plain_path(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find("..") == std::string::npos;
}

}  // namespace

bool HttpSession::resolvePath(std::string& path) {
  if (!is_plain_path(path)) return false;
  if (path == "/") path = "/io";
  if (names_directory(path)) path.append("/index.html");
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
  // A file of the served folders is resolved once, by sendFile: the host
  // path that says whether it is a folder is the one it sends.
  if (path != "/" && !lies_in(path, "/io")) {
    if (!is_plain_path(path)) return sendText(http::status::not_found, kNotFound, "text/plain");
    return sendFile(path);
  }
  if (!resolvePath(path)) return sendText(http::status::not_found, kNotFound, "text/plain");
  if (boost::filesystem::path(path).extension() != ".json") return sendNodePage(path);
  sendFile(path);
}

void HttpSession::sendNodePage(const std::string& path) {
  // Node names hold no query part; "?" never names a node.
  if (path.find('?') != std::string::npos) return sendText(http::status::not_found, kNotFound, "text/plain");
  const std::string name = node_path_of(path.substr(3));
  PageCache& cache = PageCache::shared();
  std::shared_ptr<const PageCache::Page> page = cache.find(name);
  if (!page) {
    const PageCache::Basis basis = PageCache::basis();
    RootServices::Hold hold;
    const Vertex* node = find_node(hold, name);
    if (!node) return sendText(http::status::not_found, kNotFound, "text/plain");
    std::shared_ptr<PageCache::Page> made = make_page();
    try {
      // The page is the same for every client (the cache hands it to all):
      // it is rendered outside this connection's access, and with the
      // address its basis read.
      const SessionAccess::Scope nobody(nullptr);
      const NodeAddressScope address(basis.address);
      HTMLAPI().generate(node, made->bytes);
      note_page_size(made->bytes.size());
    } catch (...) {
      LOG("Error: ", "Page of ", node->getPath(), " failed: ", logging::exception_text());
      return sendText(http::status::internal_server_error, kPageFailed, "text/plain");
    }
    page = made;
    cache.keep(name, page, basis);
  }
  sendContent(std::move(page), path);
}

void HttpSession::sendContent(std::shared_ptr<const SharedContent> content, const std::string& path) {
  // The reply sends the bytes where they are: kept content goes to many
  // clients at once and is never copied for one.
  struct Reply {
    std::shared_ptr<const SharedContent> content;
    http::response<http::span_body<const char>> message{http::status::ok, 11};
  };
  auto reply = std::make_shared<Reply>();
  const std::string* bytes = &content->bytes;
  const StringView type = content_type_for(path);
  StringView encoding = content_encoding_for(path);
  if (encoding == "identity" && is_compressible(type)) {
    reply->message.set(http::field::vary, "Accept-Encoding");
    const auto accepted = parser_->get().find(http::field::accept_encoding);
    if (bytes->size() >= kCompressFrom && accepted != parser_->get().end() &&
        accepts_gzip(StringView(accepted->value().data(), accepted->value().size()))) {
      if (const std::string* packed = content->packed()) {
        bytes = packed;
        encoding = "gzip";
      }
    }
  }
  reply->content = std::move(content);
  reply->message.body() = http::span_body<const char>::value_type(bytes->data(), bytes->size());
  set_content_headers(reply->message, keepAlive(), path, type, encoding);
  write(std::shared_ptr<http::response<http::span_body<const char>>>(reply, &reply->message));
}

void HttpSession::sendBody(std::shared_ptr<http::response<http::string_body>> response, const std::string& path) {
  const StringView type = content_type_for(path);
  StringView encoding = content_encoding_for(path);
  if (encoding == "identity" && is_compressible(type)) {
    response->set(http::field::vary, "Accept-Encoding");
    const auto accepted = parser_->get().find(http::field::accept_encoding);
    if (response->body().size() >= kCompressFrom && accepted != parser_->get().end() &&
        accepts_gzip(StringView(accepted->value().data(), accepted->value().size()))) {
      std::string packed;
      if (gzip::compress(response->body(), packed)) {
        response->body() = std::move(packed);
        encoding = "gzip";
      }
    }
  }
  set_content_headers(*response, keepAlive(), path, type, encoding);
  write(response);
}

void HttpSession::sendFile(std::string path) {
  if (lies_in(path, "/io")) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
    if (!mounts::read_file(path, response->body(), kWebClient))
      return sendText(http::status::not_found, kNotFound, "text/plain");
    return sendBody(response, path);
  }
  std::string host = served_file(path);
  // One look at the file says whether it is a folder and how large it is.
  struct stat info {};
  bool found = !host.empty() && ::stat(host.c_str(), &info) == 0;
  // A served folder itself lies outside its own bound: the host's file
  // system says whether it is one.
  if (found ? S_ISDIR(info.st_mode) : host.empty() && names_directory(path)) {
    path.append("/index.html");
    host = served_file(path);
    found = !host.empty() && ::stat(host.c_str(), &info) == 0;
  }
  if (!found) return sendText(http::status::not_found, kNotFound, "text/plain");
  // A file of moderate size (a script bundle, a page) goes out in one write,
  // compressed when the client takes it and its type gains from it; a
  // larger one streams from the disk in the file body's small pieces.
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kWholeFileLimit) {
    if (auto content = FileCache::shared().content(host, info)) return sendContent(std::move(content), path);
    return sendText(http::status::not_found, kNotFound, "text/plain");
  }
  auto response = std::make_shared<http::response<http::file_body>>(http::status::ok, 11);
  beast::error_code ec;
  response->body().open(host.c_str(), beast::file_mode::scan, ec);
  if (ec) return sendText(http::status::not_found, kNotFound, "text/plain");
  const StringView type = content_type_for(path);
  if (content_encoding_for(path) == "identity" && is_compressible(type))
    response->set(http::field::vary, "Accept-Encoding");
  set_content_headers(*response, keepAlive(), path, type, content_encoding_for(path));
  write(response);
}

// --- PUT --------------------------------------------------------------------------

void HttpSession::handlePut() {
  setDeadline(std::chrono::seconds(manager_->httpTimeout()));
  const auto length = parser_->content_length();
  std::string path(parser_->get().target());
  // A refusal ends the connection: the body is never read as a request.
  const auto refuse = [this] {
    parser_->get().keep_alive(false);
    sendText(http::status::internal_server_error, kFailure, "application/json");
  };
  if (length && *length > kUploadLimit) return refuse();
  if (!resolvePath(path)) {
    parser_->get().keep_alive(false);
    return sendRefusal(http::status::not_found, path, kNoTarget);
  }
  if (lies_in(path, "/io")) {
    // A value for the IO tree: one JSON text, read whole.
    parser_->body_limit(kIOWriteLimit);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onUpload(ec); });
    return;
  }
  if (Refusal refusal = upload_refusal(path, writer()); refusal.refused()) {
    parser_->get().keep_alive(false);
    return sendRefusal(refusal.status, refusal.path, refusal.reason);
  }
  // A file: the body goes to a temporary file beside the target as it
  // arrives, renamed over the target once whole. Uploads in progress hold
  // a slot each, so that slow ones cannot take every session of the server.
  if (uploads_in_progress.fetch_add(1) >= kUploadSlots) {
    uploads_in_progress.fetch_sub(1);
    return refuse();
  }
  upload_.emplace(std::move(*parser_));
  upload_->slot = true;
  upload_->target = device::confined(path);
  upload_->temporary = upload_->target + ".tmp." + std::to_string(::getpid()) + "." +
                       std::to_string(upload_counter.fetch_add(1));
  beast::error_code ec;
  if (!upload_->target.empty()) upload_->parser.get().body().open(upload_->temporary.c_str(), beast::file_mode::write_new, ec);
  if (upload_->target.empty() || ec) {
    endUpload(false);
    parser_.emplace();
    return refuse();
  }
  upload_->parser.body_limit(kUploadLimit);
  upload_->end = Clock::now() + std::chrono::seconds(manager_->httpTimeout());
  // An empty body is whole with its header: there is nothing to wait for.
  if (upload_->parser.is_done()) return onUploadPart({});
  readUpload();
}

void HttpSession::readUpload() {
  // The body must keep coming: a pause of the WebSocket time-out, or the
  // whole upload taking the HTTP time-out, ends the connection.
  const auto pause_end = Clock::now() + std::chrono::seconds(manager_->websocketTimeout());
  setDeadline(std::min(pause_end, upload_->end) - Clock::now());
  http::async_read_some(socket_, buffer_, upload_->parser,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onUploadPart(ec); });
}

void HttpSession::onUploadPart(beast::error_code ec) {
  if (closed_ || ec == net::error::operation_aborted) {
    endUpload(false);
    return;
  }
  if (ec == http::error::end_of_stream) {
    endUpload(false);
    return doClose();
  }
  if (ec) {
    endUpload(false);
    parser_.emplace();
    parser_->get().keep_alive(false);
    return sendText(http::status::internal_server_error, kFailure, "application/json");
  }
  if (!upload_->parser.is_done()) return readUpload();
  const bool keep_alive = upload_->parser.get().keep_alive();
  const bool stored = endUpload(true);
  // The reply is made from the header of the request, which the parser of
  // the next request will replace.
  parser_.emplace();
  parser_->get().keep_alive(keep_alive);
  setDeadline(std::chrono::seconds(30));
  sendText(stored ? http::status::ok : http::status::internal_server_error, stored ? kSuccess : kFailure,
           "application/json");
}

bool HttpSession::endUpload(bool complete) {
  if (!upload_) return false;
  upload_->parser.get().body().close();
  bool stored = false;
  if (complete) {
    stored = filesystem::sync_file(upload_->temporary) && replace_upload_target(upload_->temporary, upload_->target);
    // The rename itself is durable only once the folder is synced.
    const int folder = stored ? ::open(filesystem::parent_path(upload_->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
  if (!stored && !upload_->temporary.empty()) filesystem::remove(upload_->temporary);
  if (upload_->slot) uploads_in_progress.fetch_sub(1);
  upload_.reset();
  return stored;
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
  if (!resolvePath(path)) return sendRefusal(http::status::not_found, path, kNoTarget);
  // The current access while the document is applied: a login it presses
  // gives its token to this request's connection.
  SessionAccess::Scope scope(accessOf(parser_->get()));
  if (body.empty()) return sendText(http::status::internal_server_error, kFailure, "application/json");
  if (Refusal refusal = io_put_refusal(path, body, writer()); refusal.refused())
    return sendRefusal(refusal.status, refusal.path, refusal.reason);
  if (mounts::write_file(path, body, kWebClient)) return sendText(http::status::ok, kSuccess, "application/json");
  // The IO server refuses a file that is no writable document (a page).
  if (errno == EACCES) return sendRefusal(http::status::forbidden, path, "not a writable file");
  sendText(http::status::internal_server_error, kFailure, "application/json");
}

OutsideWriter HttpSession::writer() const {
  beast::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  // The login token of the browser's cookie, for the writes a login guards.
  return OutsideWriter::session(accessOf(parser_->get()), ec ? std::string("HTTP") : "HTTP " + peer.address().to_string());
}

void HttpSession::sendRefusal(http::status status, const std::string& path, const std::string& reason) {
  if (status == http::status::forbidden) write_gate::log_refusal(path, writer(), reason);
  sendText(status, refusal_body(path, reason), "application/json");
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
  // A client that keeps sending (a refused upload) holds the connection no
  // longer than an idle one would.
  setDeadline(std::chrono::seconds(manager_->websocketTimeout()));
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
