/*
 * Binds the relay's port, accepts connections on the first io_context and deals them out in turn
 * to one context per thread, until accepting fails or a stop has run its course. Listen comes
 * before Serve, which runs AcceptLoop on the calling thread; for each connection the loop asks
 * Admit for a place, then spawns ServeCounted on the chosen context or turns the connection away.
 * running_ counts the accept loop and the open connections, and the one that brings it to zero has
 * Finish stop every context. Stop only posts its work, so the acceptor and the grace timer are
 * handled on the first context.
 */
#include "server/listener.h"

#include <netdb.h>
#include <sched.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <thread>
#include <utility>

#include "common/as_tuple.h"
#include "common/file_error.h"
#include "common/log.h"
#include "server/http/reply.h"
#include "server/session.h"

namespace tavrin::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kTooManyConnections = "Too many connections\n";

// Answers a connection past the cap without serving it: the reply goes into the socket's
// empty send buffer without waiting, what the client already sent is read off (so that
// the close does not reset the connection and lose the reply), and the socket closes.
void TurnAway(tcp::socket socket, metrics::RelayMetrics& metrics) {
  metrics.Refused(metrics::Refusal::kTooManyConnections);
  http::ReplyHead head;
  head.status = 503;
  head.close = true;
  head.content_length = kTooManyConnections.size();
  std::string reply;
  http::FormatReplyHead(head, &reply);
  reply.append(kTooManyConnections);
  boost::system::error_code ec;
  // TurnAway runs inside the accept loop, so a blocking send or receive here would hold up every
  // new connection.
  socket.non_blocking(true, ec);
  socket.send(asio::buffer(reply), 0, ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char unread[4096];
  // Reads at most 4 times 4096 bytes, so a client that keeps sending cannot hold the loop. An
  // error ends it sooner, including the one that says nothing is waiting.
  for (int i = 0; i < 4 && !ec; ++i) socket.receive(asio::buffer(unread), 0, ec);
  socket.close(ec);
}

std::string ErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return ec.message();
}

// Opens, configures and binds the acceptor for one endpoint.
boost::system::error_code Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                               const char** step) {
  // step is set before each call, so after a failure it names the call that failed, as "bind" does
  // in "bind: address already in use".
  boost::system::error_code ec;
  *step = "socket";
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  *step = "setsockopt";
  // Both options must be set before the bind to have effect. With v6_only off, the IPv6 socket
  // takes IPv4 clients too.
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return ec;
  *step = "bind";
  acceptor.bind(endpoint, ec);
  if (ec) return ec;
  *step = "listen";
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// "<op> tcp <address>: <detail>: <detail>...", the form of every listener failure.
Status NetError(std::string_view op, std::string_view address,
                std::initializer_list<std::string_view> details) {
  std::string message(op);
  message.append(" tcp ").append(address);
  for (std::string_view detail : details) message.append(": ").append(detail);
  return Status::Error(std::move(message));
}

void LogException(const char* context, std::exception_ptr error) {
  try {
    // Rethrowing is the way to see what an exception_ptr holds; anything not derived from
    // std::exception is logged by its context alone.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::Line(std::string(context) + ": " + e.what());
  } catch (...) {
    log::Line(context);
  }
}

}  // namespace

void LastResort(std::exception_ptr error) {
  // co_spawn calls this at every end of a task, with a null pointer when no exception ended it.
  if (error) LogException("Connection failed", error);
}

Status ListenAt(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::string_view shown) {
  const char* step = "";
  boost::system::error_code ec = Bind(acceptor, endpoint, &step);
  return ec ? NetError("listen", shown, {step, ErrorText(ec)}) : Status();
}

AcceptFailure ClassifyAcceptFailure(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return AcceptFailure::kListening;
  switch (ec.value()) {
    // A connection that failed between its arrival and our accept, as accept(2) asks to
    // treat the network's errors.
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPROTO:
    case EPERM:  // refused by a firewall rule
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case EINTR:
    case EAGAIN:
      return AcceptFailure::kPeer;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::kShortage;
    // An error not listed ends serving rather than being retried, since it could come back on
    // every accept and keep the loop spinning.
    default:
      return AcceptFailure::kListening;
  }
}

void RunCatching(asio::io_context& context) {
  for (;;) {
    try {
      // asio allows run() to be called again after an exception without a restart(). If the
      // context was stopped meanwhile, the new call returns at once.
      context.run();
      return;
    } catch (...) {
      LogException("Connection failed", std::current_exception());
    }
  }
}

// Counts a connection as open for as long as its task lives, however that ends: run to its
// end, or destroyed after an exception left one of its handlers.
class Listener::OpenConnection {
 public:
  explicit OpenConnection(Listener* listener) : listener_(listener) {
    listener_->open_connections_.fetch_add(1, std::memory_order_relaxed);
    listener_->metrics_.open_connections.Add();
    // Runs in the accept loop before the task is spawned, while the loop still holds its own
    // count, so running_ cannot touch zero in between.
    listener_->running_.fetch_add(1, std::memory_order_relaxed);
  }
  // The object is moved on its way into the task. The emptied source does nothing when destroyed,
  // so each connection is subtracted once.
  OpenConnection(OpenConnection&& other) noexcept
      : listener_(std::exchange(other.listener_, nullptr)) {}
  OpenConnection& operator=(OpenConnection&&) = delete;
  ~OpenConnection() {
    if (listener_ == nullptr) return;
    listener_->open_connections_.fetch_sub(1, std::memory_order_relaxed);
    listener_->metrics_.open_connections.Subtract();
    listener_->Ended();
  }

 private:
  Listener* listener_;
};

asio::awaitable<void> Listener::ServeCounted(tcp::socket socket, SessionSet& set, IpAddress peer,
                                             [[maybe_unused]] ClientLimits::Ticket ticket,
                                             [[maybe_unused]] OpenConnection open) {
  // The ticket and the open count are parameters, so they live in the task's frame and are given
  // back when it is destroyed, even if the session throws.
  co_await ServeSession(std::move(socket), settings_, store_, metrics_, set, limits_, peer);
}

std::optional<ClientLimits::Ticket> Listener::Admit(const IpAddress& peer) {
  // Only the accept loop adds connections, so the count cannot pass the cap between the
  // test and the addition.
  if (open_connections_.load(std::memory_order_relaxed) >= max_connections_) return std::nullopt;
  // Asked only after the relay's own cap has passed, so a connection refused by that cap never
  // takes a ticket.
  std::optional<ClientLimits::Ticket> ticket = limits_.Admit(peer);
  if (!ticket) log::Folded("Too many connections from one address: " + Shown(GroupOf(peer)));
  return ticket;
}

Result<uint16_t> ResolvePort(std::string_view port) {
  // Text made only of digits is never looked up as a service: "70000" is an invalid port, while
  // "+80" or an empty text goes to the lookup and, if not found there, is an unknown port.
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || value > 65535) return Status::Error("invalid port");
    return static_cast<uint16_t>(value);
  }
  servent entry;
  servent* found = nullptr;
  char scratch[1024];
  std::string name(port);
  // getservbyname_r keeps its strings in scratch and can return 0 with found still null when there
  // is no such service, so both are tested.
  if (getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr) {
    return Status::Error("unknown port");
  }
  // s_port is in network byte order.
  return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(found->s_port)));
}

unsigned ServingThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  // hardware_concurrency may return 0 when the number is not known.
  return std::max(1u, std::thread::hardware_concurrency());
}

Listener::Listener(const Config& settings, store::ItemStore& store, unsigned threads,
                   metrics::RelayMetrics& metrics)
    : settings_(settings),
      store_(store),
      metrics_(metrics),
      limits_(settings),
      budget_(static_cast<uint64_t>(std::max<int64_t>(0, settings.BufferBudget))) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    // The hint 1 tells asio that a single thread runs this context.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    sets_.push_back(std::make_unique<SessionSet>(stopping_, budget_));
  }
}

Listener::~Listener() = default;

Status Listener::Listen(std::string_view port, std::string_view address) {
  boost::system::error_code ec;
  asio::ip::address ip = asio::ip::address_v6::any();
  if (!address.empty()) ip = asio::ip::make_address(address, ec);
  // "::1" with port 9100 is shown as "[::1]:9100", and an empty address as ":9100". Text that does
  // not parse leaves ip an IPv4 address, so it is shown without brackets.
  address_.assign(ip.is_v6() && !address.empty() ? "[" : "")
      .append(address)
      .append(ip.is_v6() && !address.empty() ? "]:" : ":")
      .append(port);
  if (ec) return NetError("listen", address_, {"invalid address"});
  Result<uint16_t> number = ResolvePort(port);
  if (!number.ok()) return NetError("listen", address_, {number.error()});
  const char* step = "";
  acceptor_.emplace(*contexts_[0]);
  ec = Bind(*acceptor_, tcp::endpoint(ip, *number), &step);
  // Only the empty address falls back to IPv4; an address that was asked for by name must work or
  // fail. The acceptor is made anew because the first try may have left it open.
  if (address.empty() && (ec.value() == EAFNOSUPPORT || ec.value() == EADDRNOTAVAIL)) {
    acceptor_.emplace(*contexts_[0]);  // no IPv6 here: IPv4 alone
    ec = Bind(*acceptor_, tcp::endpoint(asio::ip::address_v4::any(), *number), &step);
  }
  if (ec) {
    return NetError("listen", address_, {step, ErrorText(ec)});
  }
  // Read back after the bind, so port 0 yields the port the system chose, and stored because the
  // acceptor is closed by a stop.
  port_ = acceptor_->local_endpoint().port();
  return Status();
}

asio::any_io_executor Listener::executor() const { return contexts_[0]->get_executor(); }

std::vector<asio::any_io_executor> Listener::executors() const {
  std::vector<asio::any_io_executor> all;
  for (const auto& context : contexts_) all.push_back(context->get_executor());
  return all;
}

Result<StopTally> Listener::Serve() {
  // Every context runs until Finish stops it, even one left with nothing to do while the
  // others still finish their connections.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < contexts_.size(); ++i) {
    guards.push_back(asio::make_work_guard(*contexts_[i]));
    // Context 0 gets no thread here, as the calling thread runs it below.
    if (i > 0) threads.emplace_back([context = contexts_[i].get()] { RunCatching(*context); });
  }
  Status failure;
  // The accept loop's own count keeps running_ above zero while no connection is open; otherwise
  // the first one to end would finish serving.
  running_.fetch_add(1, std::memory_order_relaxed);
  asio::co_spawn(*contexts_[0], AcceptLoop(&failure), [&](std::exception_ptr error) {
    if (error) failure = NetError("accept", address_, {"unexpected exception"});
    if (failure.ok()) {
      Ended();
    } else {
      contexts_[0]->stop();  // connections and all: the process ends on a failure
    }
  });
  RunCatching(*contexts_[0]);
  // Needed after a failure, where only context 0 was stopped; after Finish it changes nothing.
  for (auto& context : contexts_) context->stop();
  // The tallies are read only after the other threads have ended, so no session can still be
  // changing them.
  for (auto& thread : threads) thread.join();
  if (!failure.ok()) return failure;
  StopTally tally;
  for (const auto& set : sets_) {
    tally.finished += set->finished();
    tally.cut_off += set->cut_off();
  }
  return tally;
}

void Listener::Stop(std::chrono::nanoseconds grace) {
  // A stop asked for before Serve waits in the queue until context 0 runs.
  asio::post(*contexts_[0], [this, grace] { BeginStop(grace); });
}

void Listener::BeginStop(std::chrono::nanoseconds grace) {
  // The flag is set before the acceptor closes, so the accept that fails because of it already
  // finds stopping_ true. Later calls see the old value true and leave.
  if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
  boost::system::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);  // ends the accept loop; connecting is refused
  OnEachThread(&SessionSet::CloseIdle);
  grace_.emplace(*contexts_[0], grace);
  grace_->async_wait([this](const boost::system::error_code& ec) {
    // An error here means that Finish cancelled the timer, as every connection ended within the
    // grace.
    if (!ec) OnEachThread(&SessionSet::CutOff);
  });
}

void Listener::OnEachThread(void (SessionSet::*action)()) {
  for (size_t i = 0; i < contexts_.size(); ++i) {
    // Each set is acted on from the thread that serves its connections.
    asio::post(*contexts_[i], [set = sets_[i].get(), action] { (set->*action)(); });
  }
}

void Listener::Ended() {
  // fetch_sub returns the value before the subtraction, so 1 marks the last to end. That may be on
  // any serving thread, hence the post: Finish touches the grace timer, which belongs to context
  // 0.
  if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    asio::post(*contexts_[0], [this] { Finish(); });
  }
}

// Nothing is left that could need a handler: every connection and the accept loop have
// run to their end, so the contexts can simply stop.
void Listener::Finish() {
  if (grace_) grace_->cancel();
  for (auto& context : contexts_) context->stop();
}

asio::awaitable<void> Listener::AcceptLoop(Status* failure) {
  size_t next = 0;
  std::chrono::milliseconds backoff(0);
  while (!stopping_.load(std::memory_order_acquire)) {
    const size_t index = next;
    next = (next + 1) % contexts_.size();
    asio::io_context& context = *contexts_[index];
    // The socket is made on the chosen context's executor, so its later work runs on that thread,
    // while this loop stays on context 0.
    auto [ec, socket] =
        co_await acceptor_->async_accept(asio::any_io_executor(context.get_executor()), kTuple);
    // Tested before the error is classified: the closed acceptor reports a cancelled operation,
    // which would count as kListening and turn an orderly stop into a failure.
    if (ec && stopping_.load(std::memory_order_acquire)) co_return;  // the acceptor was closed
    if (ec) {
      switch (ClassifyAcceptFailure(ec)) {
        case AcceptFailure::kPeer:
          continue;
        case AcceptFailure::kShortage: {
          // The pause runs 5, 10, 20 and so on to 640 ms, then stays at 1 s until an accept
          // succeeds. Without it the loop would spin, since the waiting connection stays in the
          // queue while descriptors are short.
          backoff = std::min<std::chrono::milliseconds>(
              backoff.count() == 0 ? std::chrono::milliseconds(5) : backoff * 2,
              std::chrono::seconds(1));
          asio::steady_timer timer(acceptor_->get_executor(), backoff);
          co_await timer.async_wait(kTuple);
          continue;
        }
        case AcceptFailure::kListening:
          *failure = NetError("accept", address_, {ErrorText(ec)});
          co_return;
      }
    }
    backoff = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    // If the peer is already gone, the error is ignored and the unspecified address is what Admit
    // sees.
    const IpAddress peer = socket.remote_endpoint(ignored).address();
    std::optional<ClientLimits::Ticket> ticket = Admit(peer);
    if (!ticket) {
      TurnAway(std::move(socket), metrics_);
      continue;
    }
    // Small writes go out at once instead of waiting for earlier data to be acknowledged.
    socket.set_option(tcp::no_delay(true), ignored);
    // A connection accepted just as the stop began is served like the others: its client
    // may already have sent a request.
    asio::co_spawn(context,
                   ServeCounted(std::move(socket), *sets_[index], peer, std::move(*ticket),
                                OpenConnection(this)),
                   LastResort);
  }
}

}  // namespace tavrin::server
