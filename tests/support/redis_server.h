// A real redis-server for tests, on a free loopback port and a Unix socket in a temporary
// directory of its own, with nothing saved to disk. Killed by its PID when the
// RedisServer goes out of scope; never the machine's own Redis service.
#pragma once

#include <cstddef>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {

// An item large enough that the Redis store streams it in pieces both ways.
inline constexpr size_t kPiecewiseItemSize = 1 << 20;

class RedisServer {
 public:
  // extra_args: further "--name value" settings for redis-server.
  explicit RedisServer(std::vector<std::string> extra_args = {});

  // Whether the server said it is ready for connections.
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  std::string socket_path() const { return (dir_ / "redis.sock").string(); }

  // Kills the server at once (SIGKILL), as a crash or a pulled cable would.
  void Kill();
  // Freezes the server (SIGSTOP): connections stay open and nothing is answered.
  void Pause();
  void Resume();
  // Starts it again on the same port and directory; false when it does not come up.
  bool Start();

  // Runs redis-cli against the server with the given arguments; its raw standard output.
  std::string Cli(const std::vector<std::string>& args);

 private:
  std::vector<std::string> extra_args_;
  TempDir dir_;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Subprocess> process_;
};

// The keys matching pattern on one server.
std::vector<std::string> ScanKeys(RedisServer& redis, const std::string& pattern);

// The full path of a program found on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

}  // namespace tavrin::testing
