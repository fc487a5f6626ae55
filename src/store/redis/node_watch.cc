/*
 * Keeps one client per server and runs a loop on its own thread that calls the derived class's
 * Read again and again. Callers on other threads reach the loop only by posting to io_, so its
 * flags and timers are touched on that one thread and need no lock. The map of clients is shared
 * between threads and is guarded by mutex_.
 */
#include "store/redis/node_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "common/as_tuple.h"
#include "common/log.h"

namespace tavrin::store::redis {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::seconds kReadEvery(5);
// Bounds how often failing calls can make the servers be asked: at most about ten reads a second.
constexpr std::chrono::milliseconds kLeastGap(100);

}  // namespace

bool IsPassing(const Reply& answer) {
  for (std::string_view code : {"CLUSTERDOWN", "TRYAGAIN", "MASTERDOWN", "READONLY", "LOADING"}) {
    if (answer.IsError(code)) return true;
  }
  return false;
}

bool SplitHostPort(std::string_view text, const std::string& own_host, std::string* host,
                   uint16_t* port) {
  // The last colon splits, so an unbracketed IPv6 host works: "::1:6379" gives "::1" and 6379.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view digits = text.substr(colon + 1);
  if (std::from_chars(digits.data(), digits.data() + digits.size(), *port).ec != std::errc() ||
      *port == 0) {
    return false;
  }
  *host = text.substr(0, colon);
  if (host->starts_with('[') && host->ends_with(']')) *host = host->substr(1, host->size() - 2);
  if (host->empty() || *host == "?") *host = own_host;
  return true;
}

NodeWatch::NodeWatch(RedisAddress credentials, ClientOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)), wake_(io_), gap_(io_) {}

void NodeWatch::Start() {
  asio::co_spawn(io_, Watch(), [](std::exception_ptr failure) {
    if (failure) log::Line("Redis watch: ended by an unexpected failure");
  });
  thread_ = std::thread([this] { RunTasks(io_, "Redis watch"); });
}

void NodeWatch::Stop() {
  // Cancelling ends only a wait under way; a Read in flight finishes first, and the loop then sees
  // stopping_ after the gap.
  asio::post(io_, [this] {
    stopping_ = true;
    wake_.cancel();
    gap_.cancel();
  });
  if (thread_.joinable()) thread_.join();
}

void NodeWatch::Refresh() {
  asio::post(io_, [this] {
    // The flag covers a request that comes during a read or the gap, when wake_ has no wait to
    // cancel.
    wanted_ = true;
    wake_.cancel();
  });
}

Client* NodeWatch::Node(const std::string& host, uint16_t port, bool credentials) {
  RedisAddress address = credentials ? credentials_ : RedisAddress();
  address.host = host;
  address.port = port;
  // The stored credentials are a whole address, so whatever points at its own server is
  // overwritten here.
  address.socket_path.clear();
  address.db = credentials ? credentials_.db : 0;
  // The prefix keeps a client without credentials apart from one with them at the same host and
  // port.
  std::string name = (credentials ? "" : "sentinel ") + HostPort(address);
  std::lock_guard lock(mutex_);
  std::unique_ptr<Client>& node = nodes_[name];
  if (node) return node.get();
  if (credentials) {
    node = std::make_unique<Client>(std::move(address), options_);
    return node.get();
  }
  // A Sentinel is only asked questions: one connection, and nothing of the data's set-up.
  ClientOptions asking;
  asking.connections = 1;
  asking.call_timeout = options_.call_timeout;
  asking.connect_timeout = options_.connect_timeout;
  asking.first_backoff = options_.first_backoff;
  asking.longest_backoff = options_.longest_backoff;
  asking.read_server_clock = false;
  node = std::make_unique<Client>(std::move(address), asking);
  return node.get();
}

std::vector<Client*> NodeWatch::ConnectedNodes() const {
  std::vector<Client*> nodes;
  std::lock_guard lock(mutex_);
  for (const auto& [name, node] : nodes_) {
    if (node->connected()) nodes.push_back(node.get());
  }
  return nodes;
}

asio::awaitable<void> NodeWatch::Watch() {
  while (!stopping_) {
    // Cleared before the read, not after, so that a request made while it runs leads to another
    // one.
    wanted_ = false;
    bool whole = co_await Read();
    gap_.expires_after(kLeastGap);
    co_await gap_.async_wait(kTuple);
    if (stopping_) break;
    if (!whole || wanted_) continue;
    // Nothing suspends between the check of wanted_ and this wait, so a posted Refresh cannot slip
    // in between unnoticed.
    wake_.expires_after(kReadEvery);
    co_await wake_.async_wait(kTuple);
  }
}

}  // namespace tavrin::store::redis
