/*
 * Runs one redis-server as a child process and talks to it through redis-cli, one new process for
 * each command. The port is chosen once, at construction, so Kill() and then Start() bring a
 * server back at the same address. Only Start() and Kill() change ready_: a paused server, or one
 * that ended by itself, still counts as ready.
 */
#include "support/redis_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/raw_http.h"

namespace tavrin::testing {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH, as in "/bin::/opt", stands for the current directory.
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> ScanKeys(RedisServer& redis, const std::string& pattern) {
  std::istringstream lines(redis.Cli({"--scan", "--pattern", pattern}));
  std::vector<std::string> keys;
  // One line is taken as one key, so this suits only keys without newlines. Blank lines are
  // dropped.
  for (std::string key; std::getline(lines, key);) {
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

RedisServer::RedisServer(std::vector<std::string> extra_args)
    : extra_args_(std::move(extra_args)), port_(FreePort()) {
  Start();
}

bool RedisServer::Start() {
  // Without daemonizing, the server stays the direct child, so the signals sent through process_
  // reach the server itself.
  std::vector<std::string> argv = {FindProgram("redis-server"),
                                   "--port",
                                   std::to_string(port_),
                                   "--bind",
                                   "127.0.0.1",
                                   "--unixsocket",
                                   socket_path(),
                                   "--unixsocketperm",
                                   "700",
                                   "--dir",
                                   dir_.path().string(),
                                   "--save",
                                   "",
                                   "--appendonly",
                                   "no",
                                   "--daemonize",
                                   "no",
                                   "--logfile",
                                   ""};
  // Redis lets a later setting win over an earlier one, so extra_args_ go last and can override
  // those above.
  argv.insert(argv.end(), extra_args_.begin(), extra_args_.end());
  // The new process is launched before the old Subprocess is released. Call Kill() first when a
  // server is running, or the old one still holds the port.
  process_ = std::make_unique<Subprocess>(argv);
  ready_ = process_->WaitForOutput("Ready to accept connections", std::chrono::seconds(20));
  return ready_;
}

void RedisServer::Kill() {
  if (!process_) return;
  // SIGKILL also ends a server frozen by Pause(). Waiting for it means the port is free again on
  // return, and the reset makes a second Kill() do nothing.
  process_->Signal(SIGKILL);
  process_->Wait();
  process_.reset();
  ready_ = false;
}

void RedisServer::Pause() {
  // The kernel may still accept connections for the frozen process, so a Cli() call now gets no
  // answer until Resume().
  if (process_) process_->Signal(SIGSTOP);
}

void RedisServer::Resume() {
  if (process_) process_->Signal(SIGCONT);
}

std::string RedisServer::Cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {FindProgram("redis-cli"), "-p", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Subprocess(argv).Wait().out;
}

}  // namespace tavrin::testing
