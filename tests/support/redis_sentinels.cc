/*
 * Brings up a master, its replica and then three Sentinels, in that order, because a Sentinel
 * learns of the replica and of the other Sentinels through the master. A step that fails returns
 * from the constructor with ready_ still false, and ports_ may then hold fewer than three entries
 * or none. Later questions about the master go to the Sentinels by port, through redis-cli.
 */
#include "support/redis_sentinels.h"

#include <fstream>

#include "support/eventually.h"
#include "support/raw_http.h"

namespace tavrin::testing {
namespace {

std::string SentinelCli(uint16_t port, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {FindProgram("redis-cli"), "-p", std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Subprocess(argv).Wait().out;
}

}  // namespace

RedisSentinels::RedisSentinels() {
  master_ = std::make_unique<RedisServer>();
  const std::string master_port = std::to_string(master_->port());
  replica_ = std::make_unique<RedisServer>(
      std::vector<std::string>{"--replicaof", "127.0.0.1", master_port});
  if (!master_->ready() || !replica_->ready()) return;
  // The replica's ready() says only that it accepts connections; the link is up once it has
  // synchronised with the master.
  if (!Eventually([&] {
        return replica_->Cli({"INFO", "replication"}).find("master_link_status:up") !=
               std::string::npos;
      })) {
    return;
  }
  for (int i = 0; i < 3; ++i) {
    dirs_.push_back(std::make_unique<TempDir>());
    ports_.push_back(FreePort());
    std::string config = (dirs_.back()->path() / "sentinel.conf").string();
    // Sentinel rewrites its configuration file as it runs, so each gets a file and directory of
    // its own. The unnamed stream closes at the end of this statement, so the file is complete
    // before the process starts. The quorum of 2 lets two Sentinels agree that the master is down
    // when the third is gone.
    std::ofstream(config) << "port " << ports_.back() << "\nbind 127.0.0.1\n"
                          << "dir " << dirs_.back()->path().string() << "\n"
                          << "sentinel monitor " << kMasterName << " 127.0.0.1 " << master_port
                          << " 2\n"
                          << "sentinel down-after-milliseconds " << kMasterName << " 500\n"
                          << "sentinel failover-timeout " << kMasterName << " 2000\n";
    sentinels_.push_back(std::make_unique<Subprocess>(
        std::vector<std::string>{FindProgram("redis-server"), config, "--sentinel"}));
    if (!sentinels_.back()->WaitForOutput("+monitor master", std::chrono::seconds(20))) return;
  }
  ready_ = Eventually([&] { return AllKnowEachOther(); });
}

bool RedisSentinels::AllKnowEachOther() {
  for (uint16_t port : ports_) {
    std::string state = SentinelCli(port, {"SENTINEL", "master", kMasterName});
    // redis-cli prints names and values on alternate lines. The closing newline keeps a value of 1
    // from matching 10, and each of the three Sentinels must count the 2 others.
    if (state.find("num-slaves\n1\n") == std::string::npos ||
        state.find("num-other-sentinels\n2\n") == std::string::npos) {
      return false;
    }
  }
  return true;
}

std::string RedisSentinels::url() const {
  std::string url = "redis+sentinel://";
  for (uint16_t port : ports_) {
    url += (port == ports_.front() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
  }
  return url + "/" + kMasterName;
}

uint16_t RedisSentinels::NamedMasterPort() {
  // Needs at least one port in ports_, so call it only after the constructor got as far as the
  // Sentinels.
  std::string named =
      SentinelCli(ports_.front(), {"SENTINEL", "get-master-addr-by-name", kMasterName});
  size_t newline = named.find('\n');
  if (newline == std::string::npos) return 0;
  return static_cast<uint16_t>(std::atoi(named.c_str() + newline + 1));
}

}  // namespace tavrin::testing
