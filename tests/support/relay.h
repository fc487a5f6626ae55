// A real `tavrin server` on a free loopback port, in a temporary directory of its own,
// stopped (SIGKILL) when the Relay goes out of scope.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tavrin::testing {

// How long a test waits for a line of the relay's log.
inline constexpr std::chrono::seconds kLogWait{10};

struct RelayOptions {
  // Left out of the configuration file when empty, so that the relay's default applies.
  std::optional<int64_t> max_file_size = 10485760;
  std::string retention = "24h";
  bool web_page = false;
  // When set, the relay keeps its items on this Redis (redis_url) under redis_key_prefix.
  std::string redis_url;
  std::string redis_key_prefix = "tavrin:";
  // When set, written as the configuration file as it stands (the port is not filled in).
  std::string raw_config;
  // More members for the generated file, as JSON text ("\"idle_timeout\":\"1s\"").
  std::string extra_config;
  ProcessOptions process;
};

// A relay on the Redis store at redis_url, without the per-address upload rate: a test's
// stream of requests uploads from one address far faster than any client may.
RelayOptions StreamingRelayOn(std::string redis_url);

// Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB before reuse,
// which would read as the relay's own memory; a small one keeps its figures about the relay.
void UseSmallQuarantine(RelayOptions& options);

class Relay {
 public:
  explicit Relay(RelayOptions options = {});

  // Whether the banner appeared and the port accepts connections.
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path storage() const { return dir_.path() / "uploads"; }
  Subprocess& process() { return *process_; }

  // Kills the relay (unless it has ended) and starts it again on the same port,
  // directory and storage.
  void Restart();
  // Sends a signal and waits for the process to end.
  ProcessExit Stop(int signal_number);

  // Waits until the relay process has at least `count` files open below its storage
  // directory (uploads being received); false after 10 s.
  bool WaitForOpenFiles(int count);
  // Waits until connecting to the port is refused; false after 10 s.
  bool WaitUntilRefusing();

 private:
  void WriteConfig();
  void Launch();

  RelayOptions options_;
  TempDir dir_;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Subprocess> process_;
};

// Uploads body, expecting a 200 text reply carrying a new item ID; returns the ID, or ""
// when the relay did not answer 200.
std::string UploadItem(const Relay& relay, std::string_view body);

}  // namespace tavrin::testing
