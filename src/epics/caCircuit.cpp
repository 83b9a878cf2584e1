/*
 * Serves one TCP client of the Channel Access server, one message at a time. The functions
 * readHeader, readPayload and dispatch form a loop that asks for the next header after the current
 * message is handled, so the handlers can rely on header_ and payload_. Answers gather in
 * pending_, which writeNext sends batch by batch. Events take another path: postEvent queues them
 * per subscription on the posting thread, and scheduleFlush brings flushEvents to the io thread to
 * send them. Counters on the PVs and the server rise and fall in pairs, and close unwinds whatever
 * the client left behind.
 */
#include "caCircuit.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "epics/dbr.h"
#include "std/logging.h"

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace {

// The largest payload the server reads from a client or sends to one. A
// 16 MiB array is far beyond any value of the tree; anything larger is a
// broken or hostile client.
constexpr std::uint32_t kMaxPayload = 16u << 20;
// Longest client or host name and PV name taken from a message.
constexpr std::size_t kMaxName = 512;
// Events of one subscription waiting to be sent; when full, the newest
// replaces the last one queued.
constexpr std::size_t kEventQueueLimit = 100;
// Bytes waiting for the socket beyond which events stay in their queues.
constexpr std::size_t kOutputHighWater = 256 * 1024;

// Success and a failed conversion have protocol codes of their own; other statuses become the
// caller's fallback, such as ECA_GETFAIL for a read or ECA_PUTFAIL for a write.
std::uint32_t eca_of(caStatus status, std::uint32_t fallback) {
  if (status == S_casApp_success) return ca::ECA_NORMAL;
  if (status == S_cas_noConvert) return ca::ECA_NOCONVERT;
  return fallback;
}

}  // namespace

caCircuit::caCircuit(caServer::Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {
  // The error_code overloads keep a client that has already gone from throwing here; its peer name
  // is then "unknown", and the first read or write ends the circuit.
  boost::system::error_code ec;
  const tcp::endpoint remote = socket_.remote_endpoint(ec);
  peer_ = ec ? std::string("unknown") : remote.address().to_string() + ":" + std::to_string(remote.port());
  socket_.set_option(tcp::no_delay(true), ec);
}

// Must run after a shared_ptr owns the circuit, because send and readHeader call shared_from_this;
// that is why the constructor does not start the reading itself.
void caCircuit::start() {
  // The server's protocol version comes first; the client learns from it
  // which messages it may use on this circuit.
  send({ca::VERSION, 0, 0, ca::kMinorVersion, 0, 0});
  readHeader();
}

casCtx caCircuit::context() const { return {peer_, user_, host_}; }

void caCircuit::readHeader() {
  auto self = shared_from_this();
  // The handler holds self, so the circuit outlives a pending read even after the server has
  // dropped it from its set. A read error, including the client hanging up, ends in close.
  asio::async_read(socket_, asio::buffer(head_.data(), ca::kHeaderSize),
                   [self](const boost::system::error_code& ec, std::size_t) {
                     if (ec) return self->close();
                     self->header_ = ca::read_header(self->head_.data());
                     // A size of 0xFFFF with a count of 0 marks the extended header: the real size
                     // and count follow as two 32-bit numbers, at offsets 16 and 20 of head_.
                     if (self->header_.payloadSize == 0xFFFF && self->header_.count == 0) {
                       asio::async_read(self->socket_, asio::buffer(self->head_.data() + ca::kHeaderSize, 8),
                                        [self](const boost::system::error_code& ec2, std::size_t) {
                                          if (ec2) return self->close();
                                          self->header_.payloadSize = ca::read32(self->head_.data() + 16);
                                          self->header_.count = ca::read32(self->head_.data() + 20);
                                          self->readPayload();
                                        });
                       return;
                     }
                     self->readPayload();
                   });
}

void caCircuit::readPayload() {
  // Checked before the resize, since the extended header can announce up to 4 GiB and the buffer
  // would be allocated before a single byte of it arrived.
  if (header_.payloadSize > kMaxPayload) {
    return fail("payload of " + std::to_string(header_.payloadSize) + " bytes beyond the limit of " +
                std::to_string(kMaxPayload));
  }
  payload_.resize(header_.payloadSize);
  auto self = shared_from_this();
  auto handle = [self]() {
    self->dispatch();
    // The message may have closed the circuit, through fail for instance, and a closed socket must
    // not be read again.
    if (!self->closed_) self->readHeader();
  };
  // A message without payload is handled at once. This does not nest deeper with each message,
  // because readHeader just starts an asynchronous read and returns.
  if (payload_.empty()) return handle();
  asio::async_read(socket_, asio::buffer(payload_),
                   [self, handle](const boost::system::error_code& ec, std::size_t) {
                     if (ec) return self->close();
                     handle();
                   });
}

void caCircuit::dispatch() {
  switch (header_.command) {
    case ca::VERSION:
    case ca::SEARCH:
    case ca::READ_SYNC:
      break;
    case ca::ECHO:
      send({ca::ECHO, 0, 0, 0, 0, 0});
      break;
    case ca::CLIENT_NAME:
    case ca::HOST_NAME:
      setOwner();
      break;
    case ca::CREATE_CHAN:
      createChannel();
      break;
    case ca::READ_NOTIFY:
      read(true);
      break;
    case ca::READ:
      read(false);
      break;
    case ca::WRITE:
      write(false);
      break;
    case ca::WRITE_NOTIFY:
      write(true);
      break;
    case ca::EVENT_ADD:
      addEvent();
      break;
    case ca::EVENT_CANCEL:
      cancelEvent();
      break;
    case ca::EVENTS_OFF:
      // Holds back flushEvents alone: events go on collecting in their queues up to the limit, and
      // EVENTS_ON sends what has gathered.
      eventsOn_ = false;
      break;
    case ca::EVENTS_ON:
      eventsOn_ = true;
      flushEvents();
      break;
    case ca::CLEAR_CHANNEL:
      clearChannel();
      break;
    default:
      fail("unknown command " + std::to_string(header_.command));
  }
}

// For breaches of the protocol after which the stream is no longer worth following: the whole
// circuit goes, with its channels. A request that merely cannot be met gets sendError instead.
void caCircuit::fail(const std::string& what) {
  if (closed_) return;
  LOG("Error: ", "Channel Access client ", peer_, ": ", what);
  close();
}

// A zero-terminated text of the payload, at most `limit` characters; the
// payload need not hold the zero.
std::string caCircuit::text(std::size_t limit) const {
  const char* at = reinterpret_cast<const char*>(payload_.data());
  // The bound holds even without a zero: with a limit of 512, a 600-byte payload lacking one gives
  // 512 characters.
  return std::string(at, strnlen(at, std::min(limit, payload_.size())));
}

// Appends to pending_ and returns without waiting for the socket. The payload size in the given
// header is ignored: it becomes 0 or the padded size of the payload. After close, messages are
// dropped silently.
void caCircuit::send(const ca::Header& header, const std::string& payload) {
  if (closed_) return;
  if (payload.empty()) {
    ca::Header h = header;
    h.payloadSize = 0;
    ca::append_header(h, pending_);
  } else {
    ca::append_message(header, payload, pending_);
  }
  if (!writing_) writeNext();
}

void caCircuit::writeNext() {
  if (pending_.empty() || closed_) {
    writing_ = false;
    // Everything queued has been written, so a circuit that disconnectAll marked as closing can
    // now go.
    if (closing_) close();
    return;
  }
  writing_ = true;
  // The buffer given to async_write must stay untouched until its handler runs. New messages
  // therefore go to pending_ while inflight_ is on its way, and writing_ keeps a second write from
  // starting in between.
  inflight_.swap(pending_);
  pending_.clear();
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(inflight_), [self](const boost::system::error_code& ec, std::size_t) {
    self->inflight_.clear();
    if (ec) {
      self->writing_ = false;
      return self->close();
    }
    self->writeNext();
    // Events that flushEvents left in their queues at the high-water mark have no other wake-up
    // unless a new event is posted, so the finished write resumes them.
    if (self->backlog_ && self->pending_.size() < kOutputHighWater) self->flushEvents();
  });
}

void caCircuit::sendError(std::uint32_t status, std::uint32_t cid, const std::string& message) {
  // The payload is the failed request's header followed by the message.
  std::string payload;
  ca::Header original = header_;
  ca::append_header(original, payload);
  payload += message;
  payload.push_back('\0');
  send({ca::ERROR, 0, 0, 0, cid, status}, payload);
}

// The pointer leads into channels_ and dangles once removeChannel has erased the entry; null means
// that the client named an unknown sid.
caCircuit::Channel* caCircuit::channel(std::uint32_t sid) {
  auto it = channels_.find(sid);
  return it == channels_.end() ? nullptr : &it->second;
}

std::uint32_t caCircuit::rightsOf(const Channel& c) const {
  // Bit 0 is read access and bit 1 write access, so a channel with both gives 3.
  return (c.channel->readAccess() ? 1u : 0u) | (c.channel->writeAccess() ? 2u : 0u);
}

void caCircuit::setOwner() {
  std::string name = text(kMaxName);
  if (header_.command == ca::CLIENT_NAME)
    user_ = std::move(name);
  else
    host_ = std::move(name);
  // Names may arrive after channels exist, and access can depend on them, so the open channels
  // learn the new owner and the client hears of rights that changed.
  for (auto& [sid, c] : channels_) {
    c.channel->setOwner(user_.c_str(), host_.c_str());
    accessRightsChanged(sid);
  }
}

void caCircuit::createChannel() {
  const std::uint32_t cid = header_.p1;
  const std::string name = text(kMaxName);
  if (name.empty()) return send({ca::CREATE_CH_FAIL, 0, 0, 0, cid, 0});
  const casCtx ctx = context();
  pvAttachReturn attached = server_.owner.pvAttach(ctx, name.c_str());
  if (!attached.pv) return send({ca::CREATE_CH_FAIL, 0, 0, 0, cid, 0});
  casPV& pv = *attached.pv;
  const int native = dbr::native_type(pv.bestExternalType());
  // A PV that pvAttach returned but no channel uses would have nobody to release it later, so the
  // failure paths destroy it here; one with channels stays for its other users.
  if (native < 0) {
    // The protocol has no type for an invalid value.
    if (pv.channels_ == 0) pv.destroy();
    return send({ca::CREATE_CH_FAIL, 0, 0, 0, cid, 0});
  }
  casChannel* created = pv.createChannel(ctx, user_.c_str(), host_.c_str());
  if (!created) {
    if (pv.channels_ == 0) pv.destroy();
    return send({ca::CREATE_CH_FAIL, 0, 0, 0, cid, 0});
  }
  const std::uint32_t sid = server_.nextSid++;
  {
    // The link is shared with postAccessRightsEvent, which may run on another thread, so both
    // fields are set under the mutex.
    std::lock_guard<std::mutex> lock(created->link_mutex_);
    created->circuit_ = shared_from_this();
    created->sid_ = sid;
  }
  // The first channel counts the PV as in use. removeChannel does the reverse, and the last
  // channel to go releases the PV.
  if (pv.channels_++ == 0) ++server_.pvCount;
  ++server_.channelCount;
  Channel& c = channels_[sid];
  c.channel = created;
  c.pv = &pv;
  c.cid = cid;
  c.rights = rightsOf(c);
  std::uint32_t count = 1;
  // The element count told to the client is the bound of the first dimension and at least 1; a
  // scalar PV has no dimension and reports 1.
  if (pv.maxDimension() > 0) count = std::max<std::uint32_t>(1, pv.maxBound(0));
  // The rights go out before the creation reply, so the client already holds them when it learns
  // its sid. Later changes are compared with c.rights.
  send({ca::ACCESS_RIGHTS, 0, 0, 0, cid, c.rights});
  send({ca::CREATE_CHAN, 0, static_cast<std::uint16_t>(native), count, cid, sid});
}

void caCircuit::read(bool notify) {
  Channel* c = channel(header_.p1);
  if (!c) return sendError(ca::ECA_BADCHID, 0, "bad resource id");
  const std::uint16_t type = header_.dataType;
  if (!dbr::valid(type)) return sendError(ca::ECA_BADTYPE, c->cid, "bad type");
  // Refuses an oversized reply before the prototype for it is built.
  if (dbr::payload_size(type, header_.count) > kMaxPayload) return sendError(ca::ECA_TOLARGE, c->cid, "too large");
  gdd proto = dbr::prototype(type, header_.count);
  caStatus status = S_casApp_noSupport;
  std::uint32_t eca = ca::ECA_NORDACCESS;
  if (c->channel->readAccess()) {
    status = c->pv->read(context(), proto);
    eca = eca_of(status, ca::ECA_GETFAIL);
  }
  std::uint32_t count = header_.count == 0 ? 1 : header_.count;
  std::string payload;
  if (eca == ca::ECA_NORMAL) {
    count = dbr::count_of(proto);
    dbr::encode(type, proto, payload);
  } else {
    if (!notify) return sendError(eca, c->cid, "read failed");
    // READ_NOTIFY is answered even on failure: eca carries the reason and the payload is zeros of
    // the requested type and count, with a count of 0 taken as 1. A plain READ gets an ERROR
    // message instead.
    payload.assign(dbr::payload_size(type, count), '\0');
  }
  if (notify)
    send({ca::READ_NOTIFY, 0, type, count, eca, header_.p2}, payload);
  else
    send({ca::READ, 0, type, count, header_.p1, header_.p2}, payload);
}

void caCircuit::write(bool notify) {
  Channel* c = channel(header_.p1);
  if (!c) return sendError(ca::ECA_BADCHID, 0, "bad resource id");
  const std::uint16_t type = header_.dataType;
  const std::uint32_t count = header_.count;
  // A WRITE_NOTIFY gets its reply whatever the outcome; a plain WRITE is answered just when it
  // fails.
  auto answer = [&](std::uint32_t eca, const char* message) {
    if (notify)
      send({ca::WRITE_NOTIFY, 0, type, count, eca, header_.p2});
    else if (eca != ca::ECA_NORMAL)
      sendError(eca, c->cid, message);
  };
  if (type > dbr::DOUBLE) return answer(ca::ECA_BADTYPE, "bad type");
  // A count that disagrees with the payload ends the circuit, and the test comes before decode
  // reads that many elements from the buffer.
  if (!dbr::fits(type, count, payload_.size()))
    return fail("count " + std::to_string(count) + " does not fit a payload of " + std::to_string(payload_.size()) +
                " bytes");
  if (!c->channel->writeAccess()) return answer(ca::ECA_NOWTACCESS, "no write access");
  gdd value;
  dbr::decode(type, count, payload_.data(), payload_.size(), value);
  // The value is stamped with the server's clock at the time of the write.
  value.setTimeStamp(aitTimeStamp::now());
  const caStatus status = notify ? c->pv->writeNotify(context(), value) : c->pv->write(context(), value);
  answer(eca_of(status, ca::ECA_PUTFAIL), "write failed");
}

void caCircuit::addEvent() {
  if (payload_.size() < 16) return fail("monitor request without its 16-byte payload");
  Channel* c = channel(header_.p1);
  if (!c) return sendError(ca::ECA_BADCHID, 0, "bad resource id");
  const std::uint16_t type = header_.dataType;
  if (!dbr::valid(type)) return sendError(ca::ECA_BADTYPE, c->cid, "bad type");
  if (dbr::payload_size(type, header_.count) > kMaxPayload) return sendError(ca::ECA_TOLARGE, c->cid, "too large");
  const std::uint32_t id = header_.p2;
  // A repeated id replaces the earlier monitor. Cancelling it first takes it off the PV's list and
  // keeps the interest and subscription counts balanced.
  if (c->subscriptions.count(id)) cancel(*c, id);
  casPV& pv = *c->pv;
  // A PV that refuses the interest (it has no value to follow) still gets
  // the monitor: the client knows it by its id and cancels it later, and its
  // first event carries the failed read. Refusing the monitor itself would
  // leave the client cancelling an id the server never knew, which the
  // packaged client library does not survive.
  if (pv.interests_ == 0) pv.interestRegister();
  ++pv.interests_;
  auto s = std::make_shared<casSubscription>();
  s->circuit = shared_from_this();
  s->id = id;
  s->sid = header_.p1;
  s->type = type;
  s->count = header_.count;
  // The event mask is a big-endian 16-bit number at offset 12: the bytes 0 and 5 give 5.
  s->mask.bits = static_cast<std::uint16_t>(payload_[12] << 8 | payload_[13]);
  {
    // The subscription joins the PV's list before the current value is read, so a change posted in
    // between is queued instead of lost. It is sent after the first event, because flushEvents
    // runs later on this same thread.
    std::lock_guard<std::mutex> lock(pv.subscriptions_mutex_);
    pv.subscriptions_.push_back(s);
  }
  c->subscriptions[id] = s;
  ++server_.subscriptionCount;
  // The current value first, as every monitor starts.
  gdd proto = dbr::prototype(type, s->count);
  std::uint32_t eca = ca::ECA_NORDACCESS;
  if (c->channel->readAccess()) eca = eca_of(pv.read(context(), proto), ca::ECA_GETFAIL);
  std::string payload;
  std::uint32_t count = s->count == 0 ? 1 : s->count;
  if (eca == ca::ECA_NORMAL) {
    count = dbr::count_of(proto);
    dbr::encode(type, proto, payload);
  } else {
    payload.assign(dbr::payload_size(type, count), '\0');
  }
  send({ca::EVENT_ADD, 0, type, count, eca, id}, payload);
}

// Undoes addEvent. The id is passed by value because removeChannel takes it from the map entry
// erased here, and interestDelete runs after the mutex is released.
void caCircuit::cancel(Channel& c, std::uint32_t id) {
  auto it = c.subscriptions.find(id);
  if (it == c.subscriptions.end()) return;
  std::shared_ptr<casSubscription> s = it->second;
  c.subscriptions.erase(it);
  casPV& pv = *c.pv;
  {
    std::lock_guard<std::mutex> lock(pv.subscriptions_mutex_);
    auto& list = pv.subscriptions_;
    list.erase(std::remove(list.begin(), list.end(), s), list.end());
  }
  --server_.subscriptionCount;
  if (--pv.interests_ == 0) pv.interestDelete();
}

void caCircuit::cancelEvent() {
  Channel* c = channel(header_.p1);
  if (!c) return sendError(ca::ECA_BADCHID, 0, "bad resource id");
  const std::uint32_t id = header_.p2;
  if (!c->subscriptions.count(id)) return sendError(ca::ECA_BADMONID, c->cid, "bad monitor id");
  cancel(*c, id);
  // The cancel is confirmed by an EVENT_ADD without payload.
  send({ca::EVENT_ADD, 0, header_.dataType, header_.count, header_.p1, id});
}

// The order matters: the monitors go first, since cancel needs the PV; the link is cut before the
// channel is destroyed; and the PV comes last, when no channel uses it. The pointers are copied
// out because erasing the entry ends c.
void caCircuit::removeChannel(std::uint32_t sid) {
  auto it = channels_.find(sid);
  if (it == channels_.end()) return;
  Channel& c = it->second;
  while (!c.subscriptions.empty()) cancel(c, c.subscriptions.begin()->first);
  casPV* pv = c.pv;
  casChannel* channel = c.channel;
  channels_.erase(it);
  {
    std::lock_guard<std::mutex> lock(channel->link_mutex_);
    channel->circuit_.reset();
  }
  channel->destroy();
  --server_.channelCount;
  if (--pv->channels_ == 0) server_.releasePV(*pv);
}

void caCircuit::clearChannel() {
  Channel* c = channel(header_.p1);
  if (!c) return sendError(ca::ECA_BADCHID, 0, "bad resource id");
  // Copied now, because removeChannel invalidates c and the reply still needs the client's id.
  const std::uint32_t cid = c->cid;
  removeChannel(header_.p1);
  send({ca::CLEAR_CHANNEL, 0, 0, 0, header_.p1, cid});
}

void caCircuit::accessRightsChanged(std::uint32_t sid) {
  Channel* c = channel(sid);
  // The channel may have been cleared between the posting of the access event and this call.
  if (!c) return;
  const std::uint32_t rights = rightsOf(*c);
  if (rights == c->rights) return;
  c->rights = rights;
  send({ca::ACCESS_RIGHTS, 0, 0, 0, c->cid, rights});
}

void caCircuit::scheduleFlush() {
  // Many posted events share one flush: while one is scheduled, further calls return at once. The
  // weak pointer lets the circuit die with the flush still waiting.
  if (flushScheduled_.exchange(true)) return;
  asio::post(server_.io, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flushEvents();
  });
}

void caCircuit::sendEvent(Channel& c, casSubscription& s, const gdd& event) {
  gdd proto = dbr::prototype(s.type, s.count);
  const dbr::Form form = dbr::form(s.type);
  // Units and precision of the GR and CTRL forms come from the PV; the
  // value from the event.
  if (form == dbr::Form::gr || form == dbr::Form::ctrl) c.pv->read(context(), proto);
  std::uint32_t eca = ca::ECA_NORMAL;
  if (!c.channel->readAccess())
    eca = ca::ECA_NORDACCESS;
  else
    eca = eca_of(smartCopy(*proto.member(gdd_app::value), event), ca::ECA_GETFAIL);
  std::string payload;
  std::uint32_t count = s.count == 0 ? 1 : s.count;
  if (eca == ca::ECA_NORMAL) {
    count = dbr::count_of(proto);
    dbr::encode(s.type, proto, payload);
  } else {
    payload.assign(dbr::payload_size(s.type, count), '\0');
  }
  send({ca::EVENT_ADD, 0, s.type, count, eca, s.id}, payload);
}

void caCircuit::flushEvents() {
  // Cleared before the queues are looked at, so an event posted during the flush schedules another
  // one and is not stranded.
  flushScheduled_.store(false);
  backlog_ = false;
  if (closed_ || !eventsOn_) return;
  for (auto& [sid, c] : channels_) {
    for (auto& [id, s] : c.subscriptions) {
      while (true) {
        // Tested before an event is taken, so under a slow client events wait in the bounded
        // queues and not in pending_, which can pass the mark by one message at most.
        if (pending_.size() >= kOutputHighWater) {
          backlog_ = true;
          return;
        }
        std::shared_ptr<const gdd> event;
        {
          // Held just to take one event. sendEvent runs without it, as it may call the PV's read,
          // which must remain free to post events under this same mutex.
          std::lock_guard<std::mutex> lock(c.pv->subscriptions_mutex_);
          if (s->queue.empty()) break;
          event = std::move(s->queue.front());
          s->queue.pop_front();
        }
        sendEvent(c, *s, *event);
      }
    }
  }
}

void caCircuit::disconnectAll() {
  // With a channel open, send starts a write and writeNext closes once all is written; without
  // channels nothing is being written and the circuit closes right here.
  for (auto& [sid, c] : channels_) send({ca::SERVER_DISCONN, 0, 0, 0, c.cid, 0});
  closing_ = true;
  if (!writing_) close();
}

void caCircuit::close() {
  if (closed_) return;
  // Set first: removing the channels can lead to further sends, which are then dropped, and the
  // aborted handlers that call close again return at once.
  closed_ = true;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  while (!channels_.empty()) removeChannel(channels_.begin()->first);
  --server_.circuitCount;
  // The circuit may be what keeps this object alive: the last handler
  // holding it lets it go.
  server_.circuits.erase(shared_from_this());
}

// The event queues of the PVs.

void casPV::postEvent(const casEventMask& select, const gdd& event) {
  // Made for the first subscription whose mask matches and shared by the others, so an event
  // nobody asked for costs no copy.
  std::shared_ptr<const gdd> copy;
  std::lock_guard<std::mutex> lock(subscriptions_mutex_);
  for (const auto& s : subscriptions_) {
    if (!s->mask.any(select)) continue;
    if (!copy) copy = std::make_shared<const gdd>(event);
    // With 100 events waiting, the next one overwrites the hundredth: a slow client loses
    // intermediate values but still gets the latest.
    if (s->queue.size() >= kEventQueueLimit)
      s->queue.back() = copy;
    else
      s->queue.push_back(copy);
    if (auto circuit = s->circuit.lock()) circuit->scheduleFlush();
  }
}

void casChannel::postAccessRightsEvent() {
  std::shared_ptr<caCircuit> circuit;
  std::uint32_t sid = 0;
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    circuit = circuit_.lock();
    sid = sid_;
  }
  if (!circuit) return;
  // Passes the sid and not the channel, which may be destroyed before the io thread gets here;
  // accessRightsChanged looks it up again.
  asio::post(circuit->io(), [circuit, sid] { circuit->accessRightsChanged(sid); });
}
