/*
 * Starts cluster-mode Redis servers one by one, has redis-cli join them, and sets ready_ only once
 * the nodes themselves agree. A step of the constructor that fails returns early, with ready_
 * false and perhaps fewer nodes than asked for, so callers check ready() first. Later questions go
 * to the running nodes afresh through redis-cli, so the answers follow a failover.
 */
#include "support/redis_cluster.h"

#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/subprocess.h"

namespace tavrin::testing {

RedisCluster::RedisCluster(int masters, int replicas_per_master) {
  // With 3 masters and 1 replica each, 3 * (1 + 1) = 6 nodes.
  const int count = masters * (1 + replicas_per_master);
  std::vector<std::string> create = {FindProgram("redis-cli"), "--cluster", "create"};
  for (int i = 0; i < count; ++i) {
    // The relative nodes.conf lands in each server's own --dir, so nodes never share it. Validity
    // factor 0 lets a replica stand for election however long it was cut off from its master.
    nodes_.push_back(std::make_unique<RedisServer>(std::vector<std::string>{
        "--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf", "--cluster-node-timeout",
        "500", "--cluster-replica-validity-factor", "0",
        // The bus port is the node's port plus 10000 unless set, which may be no port.
        "--cluster-port", std::to_string(FreePort())}));
    if (!nodes_.back()->ready()) return;
    create.push_back("127.0.0.1:" + std::to_string(nodes_.back()->port()));
  }
  create.insert(create.end(),
                {"--cluster-replicas", std::to_string(replicas_per_master), "--cluster-yes"});
  ProcessExit created = Subprocess(create).Wait();
  if (created.out.find("[OK] All 16384 slots covered") == std::string::npos) return;
  // Redis-cli's verdict does not mean that every node has heard the news, so each is polled. A
  // future replica still calls itself a master at first, hence the wait for the exact count.
  ready_ = Eventually([&] { return AllOk(); }) &&
           Eventually([&] { return static_cast<int>(Masters().size()) == masters; });
}

std::string RedisCluster::url() const {
  std::string url = "redis+cluster://";
  for (size_t i = 0; i < std::min<size_t>(2, nodes_.size()); ++i) {
    url += (i == 0 ? "" : ",") + std::string("127.0.0.1:") + std::to_string(nodes_[i]->port());
  }
  return url;
}

std::vector<RedisServer*> RedisCluster::Masters() {
  std::vector<RedisServer*> masters;
  for (auto& node : nodes_) {
    if (node->ready() && node->Cli({"ROLE"}).starts_with("master\n")) masters.push_back(node.get());
  }
  return masters;
}

std::vector<std::vector<std::string>> RedisCluster::KeysByMaster(const std::string& pattern) {
  std::vector<std::vector<std::string>> keys;
  for (RedisServer* master : Masters()) keys.push_back(ScanKeys(*master, pattern));
  return keys;
}

std::string RedisCluster::Cli(const std::vector<std::string>& args) {
  for (auto& node : nodes_) {
    if (!node->ready()) continue;
    // The -c must come before the command, since redis-cli passes on whatever follows the
    // command's name as its arguments.
    std::vector<std::string> with_redirects = {"-c"};
    with_redirects.insert(with_redirects.end(), args.begin(), args.end());
    return node->Cli(with_redirects);
  }
  return "";
}

bool RedisCluster::AllOk() {
  for (auto& node : nodes_) {
    // A killed node is skipped, so it cannot hold the answer at false after a failover.
    if (node->ready() &&
        node->Cli({"CLUSTER", "INFO"}).find("cluster_state:ok") == std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace tavrin::testing
