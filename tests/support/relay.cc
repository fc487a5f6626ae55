/*
 * Writes a configuration file, launches the server on it, and counts it as up only when its log
 * says so and a TCP connection succeeds. The constructor repeats port, file and launch as one
 * round, while Restart() goes through Launch() alone and so keeps the last round's port, file and
 * storage. The waiting helpers watch the process from outside, through /proc and fresh
 * connections.
 */
#include "support/relay.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/reply_checks.h"

namespace tavrin::testing {

namespace {

// The text begins with a comma so that it can follow another member directly, and is empty without
// a URL. Values go in unescaped, so they must hold no quotes or backslashes.
std::string RedisKeys(const RelayOptions& options) {
  if (options.redis_url.empty()) return "";
  return ",\"redis_url\":\"" + options.redis_url + "\",\"redis_key_prefix\":\"" +
         options.redis_key_prefix + "\"";
}

}  // namespace

void UseSmallQuarantine(RelayOptions& options) {
  // The sanitizer lets a later option win, so the inherited ones are kept and only the quarantine
  // size is overridden.
  const char* inherited = std::getenv("ASAN_OPTIONS");
  options.process.env["ASAN_OPTIONS"] =
      std::string(inherited ? inherited : "") + ":quarantine_size_mb=8";
}

Relay::Relay(RelayOptions options) : options_(std::move(options)) {
  // A port free a moment ago may be taken before the relay binds it (by another test's
  // relay, or a Redis Cluster node's bus port): then the relay ends its run, and a written
  // configuration is tried again on another port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    WriteConfig();
    Launch();
    // A raw configuration does not contain port_, so another round would launch the very same
    // file.
    if (ready_ || !options_.raw_config.empty()) return;
    const std::string said = process_->OutSoFar() + process_->ErrSoFar();
    if (said.find("in use") == std::string::npos) return;
    // The message may appear before the process has ended; without the signal, Wait() could be
    // left waiting for it.
    process_->Signal(SIGKILL);
    process_->Wait();
  }
}

void Relay::WriteConfig() {
  if (options_.raw_config.empty()) {
    // Stays empty when no size is set, which leaves out the member together with its comma.
    std::string max_file_size;
    if (options_.max_file_size) {
      max_file_size = "\"max_file_size\":" + std::to_string(*options_.max_file_size) + ",";
    }
    dir_.Write("tavrin.json", "{\"port\":\"" + std::to_string(port_) + "\",\"storage_path\":\"" +
                                  storage().string() + "\"," + max_file_size + "\"retention\":\"" +
                                  options_.retention + "\"" + RedisKeys(options_) +
                                  (options_.web_page ? ",\"web_page\":true" : "") +
                                  (options_.extra_config.empty() ? "" : ",") +
                                  options_.extra_config + "}");
  } else {
    dir_.Write("tavrin.json", options_.raw_config);
  }
}

void Relay::Launch() {
  // Works on a copy, so options_ stays as given for the next launch. The working directory is the
  // relay's own, whatever the options say.
  ProcessOptions process_options = options_.process;
  process_options.cwd = dir_.path().string();
  process_ =
      std::make_unique<Subprocess>(std::vector<std::string>{TavrinBinary(), "server", "-config",
                                                            (dir_.path() / "tavrin.json").string()},
                                   process_options);
  // Cleared first, so that a relay that fails to come back after Restart() does not keep its
  // earlier true.
  ready_ = false;
  if (!process_->WaitForOutput("listening on", std::chrono::seconds(20))) return;
  ready_ = Eventually([&] { return RawConnection(port_).connected(); });
}

void Relay::Restart() {
  // Stop() also waits for the end, so the old process has let go of the port before the new one
  // binds it.
  Stop(SIGKILL);
  Launch();
}

ProcessExit Relay::Stop(int signal_number) {
  process_->Signal(signal_number);
  return process_->Wait();
}

bool Relay::WaitForOpenFiles(int count) {
  // The slash at the end keeps out siblings such as "uploads2".
  const std::string prefix = storage().string() + "/";
  const auto fd_dir = "/proc/" + std::to_string(process_->pid()) + "/fd";
  return Eventually([&] {
    int open = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
      // The relay may close a file between the listing and this read; the error code turns that
      // into a skipped entry instead of an exception. Descriptors are counted, so a file opened
      // twice counts twice.
      std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (!ec && target.starts_with(prefix)) ++open;
    }
    return open >= count;
  });
}

bool Relay::WaitUntilRefusing() {
  return Eventually([&] { return !RawConnection(port_).connected(); });
}

RelayOptions StreamingRelayOn(std::string redis_url) {
  RelayOptions options;
  options.redis_url = std::move(redis_url);
  // A caller with more settings must append them after a comma, since assigning extra_config would
  // drop this one.
  options.extra_config = "\"upload_rate\":0";
  return options;
}

std::string UploadItem(const Relay& relay, std::string_view body) {
  HttpReply reply = Exchange(relay.port(), "POST", "/upload", body);
  // The reply's own body is passed as the expected one, so this checks the status line, headers
  // and length; the next line checks the body. Neither stops the test, so a refused upload goes on
  // to return "".
  EXPECT_TRUE(IsTextReply(reply, "HTTP/1.1 200 OK", reply.body));
  EXPECT_TRUE(IsMintedItemId(reply.body)) << reply.body;
  return reply.status == 200 ? reply.body : "";
}

}  // namespace tavrin::testing
