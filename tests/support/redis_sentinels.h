// A Redis master, one replica and three Sentinels watching them, for tests: each a process
// of its own on a free loopback port, killed by its PID. The Sentinels call the master
// down after half a second, so a failover takes a few seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/redis_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {

class RedisSentinels {
 public:
  static constexpr char kMasterName[] = "items";

  RedisSentinels();

  // Whether the replica follows the master and every Sentinel knows both and the others.
  bool ready() const { return ready_; }
  // A redis+sentinel:// URL naming the three Sentinels and the master.
  std::string url() const;
  RedisServer& master() { return *master_; }
  RedisServer& replica() { return *replica_; }
  // The port of the server the first Sentinel names the master; 0 when it names none.
  uint16_t NamedMasterPort();

 private:
  bool AllKnowEachOther();

  std::unique_ptr<RedisServer> master_, replica_;
  std::vector<std::unique_ptr<TempDir>> dirs_;
  std::vector<uint16_t> ports_;
  std::vector<std::unique_ptr<Subprocess>> sentinels_;
  bool ready_ = false;
};

}  // namespace tavrin::testing
