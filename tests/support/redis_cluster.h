// A Redis Cluster for tests: RedisServers in cluster mode on free loopback ports, joined by
// `redis-cli --cluster create` (masters first, then one replica each when asked for), each
// killed by its PID with the RedisCluster. Nodes time out fast, so a failover takes about a
// second.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/redis_server.h"

namespace tavrin::testing {

class RedisCluster {
 public:
  explicit RedisCluster(int masters = 3, int replicas_per_master = 0);

  // Whether every node came up and every one of them sees all slots served.
  bool ready() const { return ready_; }
  // A redis+cluster:// URL naming the first two nodes as seeds.
  std::string url() const;
  std::vector<std::unique_ptr<RedisServer>>& nodes() { return nodes_; }
  // The nodes that are masters now (ROLE), among those that run.
  std::vector<RedisServer*> Masters();
  // The keys matching pattern on every master, as each master holds them.
  std::vector<std::vector<std::string>> KeysByMaster(const std::string& pattern = "*");
  // Runs `redis-cli -c` (following redirects) against the first running node.
  std::string Cli(const std::vector<std::string>& args);
  // Whether every running node sees all slots served (cluster_state:ok).
  bool AllOk();

 private:
  std::vector<std::unique_ptr<RedisServer>> nodes_;
  bool ready_ = false;
};

}  // namespace tavrin::testing
