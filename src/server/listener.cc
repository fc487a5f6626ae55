#include "server/listener.h"

#include <netdb.h>
#include <sched.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <thread>

#include "common/file_error.h"
#include "common/log.h"
#include "server/connection.h"

namespace tavrin::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Accept failures that pass (descriptors or memory running short, a client that gave up
// before we took it): wait a little and go on.
bool IsTemporary(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

std::string ErrorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return ec.message();
}

// Opens, configures and binds the acceptor for one endpoint.
boost::system::error_code Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                               const char** step) {
  boost::system::error_code ec;
  *step = "socket";
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  *step = "setsockopt";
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

void LastResort(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::Line(std::string("Connection failed: ") + e.what());
  } catch (...) {
    log::Line("Connection failed");
  }
}

}  // namespace

Result<uint16_t> ResolvePort(std::string_view port) {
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
  if (getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr) {
    return Status::Error("unknown port");
  }
  return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(found->s_port)));
}

unsigned ServingThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Listener::Listener(ItemStore& store, unsigned threads) : store_(store) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
  }
}

Listener::~Listener() = default;

Status Listener::Listen(std::string_view port) {
  address_.assign(":").append(port);
  Result<uint16_t> number = ResolvePort(port);
  if (!number.ok()) return NetError("listen", address_, {number.error()});
  const char* step = "";
  acceptor_.emplace(*contexts_[0]);
  boost::system::error_code ec =
      Bind(*acceptor_, tcp::endpoint(asio::ip::address_v6::any(), *number), &step);
  if (ec.value() == EAFNOSUPPORT || ec.value() == EADDRNOTAVAIL) {
    acceptor_.emplace(*contexts_[0]);  // no IPv6 here: IPv4 alone
    ec = Bind(*acceptor_, tcp::endpoint(asio::ip::address_v4::any(), *number), &step);
  }
  if (ec) {
    return NetError("listen", address_, {step, ErrorText(ec)});
  }
  return Status();
}

uint16_t Listener::port() const { return acceptor_->local_endpoint().port(); }

Status Listener::Serve() {
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts_.size(); ++i) {
    guards.push_back(asio::make_work_guard(*contexts_[i]));
    threads.emplace_back([context = contexts_[i].get()] { context->run(); });
  }
  Status failure;
  asio::co_spawn(*contexts_[0], AcceptLoop(&failure), [&](std::exception_ptr error) {
    if (error) failure = NetError("accept", address_, {"unexpected exception"});
  });
  contexts_[0]->run();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads) thread.join();
  return failure;
}

asio::awaitable<void> Listener::AcceptLoop(Status* failure) {
  size_t next = 0;
  std::chrono::milliseconds backoff(0);
  for (;;) {
    asio::io_context& context = *contexts_[next];
    next = (next + 1) % contexts_.size();
    auto [ec, socket] =
        co_await acceptor_->async_accept(asio::any_io_executor(context.get_executor()), kTuple);
    if (ec && IsTemporary(ec)) {
      backoff = std::min<std::chrono::milliseconds>(
          backoff.count() == 0 ? std::chrono::milliseconds(5) : backoff * 2,
          std::chrono::seconds(1));
      asio::steady_timer timer(acceptor_->get_executor(), backoff);
      co_await timer.async_wait(kTuple);
      continue;
    }
    if (ec) {
      *failure = NetError("accept", address_, {ErrorText(ec)});
      co_return;
    }
    backoff = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(context, ServeConnection(std::move(socket), store_), LastResort);
  }
}

}  // namespace tavrin::server
