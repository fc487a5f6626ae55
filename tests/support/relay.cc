#include "support/relay.h"

#include <signal.h>

#include <thread>

#include "support/raw_http.h"

namespace tavrin::testing {

Relay::Relay(RelayOptions options) : options_(std::move(options)) {
  port_ = FreePort();
  if (options_.raw_config.empty()) {
    dir_.Write("tavrin.json", "{\"port\":\"" + std::to_string(port_) + "\",\"storage_path\":\"" +
                                  storage().string() +
                                  "\",\"max_file_size\":" + std::to_string(options_.max_file_size) +
                                  ",\"retention\":\"" + options_.retention + "\"}");
  } else {
    dir_.Write("tavrin.json", options_.raw_config);
  }
  Launch();
}

void Relay::Launch() {
  ProcessOptions process_options = options_.process;
  process_options.cwd = dir_.path().string();
  process_ =
      std::make_unique<Subprocess>(std::vector<std::string>{TavrinBinary(), "server", "-config",
                                                            (dir_.path() / "tavrin.json").string()},
                                   process_options);
  ready_ = false;
  if (!process_->WaitForOutput("listening on", std::chrono::seconds(20))) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    RawConnection probe(port_);
    if (probe.connected()) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Relay::Restart() {
  Stop(SIGKILL);
  Launch();
}

ProcessExit Relay::Stop(int signal_number) {
  process_->Signal(signal_number);
  return process_->Wait();
}

}  // namespace tavrin::testing
