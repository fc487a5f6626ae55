/*
 * Routes every command to the one master the Sentinels last named. The watch's thread asks the
 * Sentinels and stores the answer in master_, which callers read under the mutex. A call that
 * fails, or is answered with a passing error, asks for a new reading but is not itself sent again.
 */
#include "store/redis/sentinel.h"

#include "common/escaping.h"
#include "common/log.h"
#include "store/redis/command.h"

namespace tavrin::store::redis {
namespace {

using boost::asio::awaitable;

}  // namespace

// The first Sentinel's address supplies the user, password and database that the base class gives
// to the master's client.
Sentinel::Sentinel(std::vector<RedisAddress> sentinels, std::string master_name,
                   ClientOptions master_options)
    : NodeWatch(sentinels.empty() ? RedisAddress() : sentinels.front(), std::move(master_options)),
      name_(std::move(master_name)) {
  for (const RedisAddress& sentinel : sentinels) {
    sentinels_.push_back(Node(sentinel.host, sentinel.port, false));
  }
  Start();
}

// The thread must end here, since Read uses name_ and sentinels_, which are destroyed before the
// base class.
Sentinel::~Sentinel() { Stop(); }

awaitable<Result<Reply>> Sentinel::Call(std::string_view, std::string command) {
  Client* master = Master();
  if (master == nullptr) {
    Refresh();
    co_return Unavailable("no Sentinel has named the master " + Quote(name_) + " yet");
  }
  Result<Reply> answer = co_await master->Call(std::move(command));
  if (!answer.ok()) {
    Refresh();
    co_return answer;
  }
  // Such an error tells of the server's state, not of the command, so the caller gets a failure
  // instead of an answer.
  if (IsPassing(*answer)) {
    Refresh();
    co_return Unavailable(Quote(answer->text));
  }
  co_return answer;
}

void Sentinel::Submit(std::string_view, std::string command, Client::Completion done) {
  Client* master = Master();
  if (master == nullptr) {
    Complete(std::move(done), Unavailable("no master known"));
    return;
  }
  master->Submit(std::move(command), std::move(done));
}

std::optional<int64_t> Sentinel::ServerDeadline(std::string_view) const {
  Client* master = Master();
  return master != nullptr ? master->ServerDeadline() : std::nullopt;
}

bool Sentinel::Reachable(std::string_view) const {
  Client* master = Master();
  return master != nullptr && master->connected();
}

Client* Sentinel::Master() const {
  std::lock_guard lock(mutex_);
  return master_;
}

awaitable<bool> Sentinel::Read() {
  for (Client* sentinel : sentinels_) {
    if (!sentinel->connected()) continue;
    std::string question = FormatCommand({"SENTINEL", "get-master-addr-by-name", name_});
    Result<Reply> answer = co_await sentinel->Call(std::move(question));
    // A Sentinel that does not know the name answers nil, not an array; the next one is then
    // asked.
    if (!answer.ok() || answer->type != Reply::Type::kArray || answer->elements.size() != 2) {
      continue;
    }
    std::string host;
    uint16_t port = 0;
    const std::vector<Reply>& where = answer->elements;
    if (!SplitHostPort(where[0].text + ":" + where[1].text, sentinel->address().host, &host,
                       &port)) {
      continue;
    }
    // Node locks mutex_ itself, so it has to be called before the lock below; inside it the thread
    // would deadlock.
    Client* master = Node(host, port);
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      // Comparing pointers is enough, as Node returns the same client for the same host and port.
      changed = master_ != master;
      master_ = master;
    }
    if (changed)
      log::Line("Redis Sentinel names " + HostPort(master->address()) + " the master " +
                Quote(name_));
    co_return true;
  }
  // No Sentinel gave a usable answer: the master known so far stays, and the watch reads again
  // after its short gap.
  co_return false;
}

}  // namespace tavrin::store::redis
