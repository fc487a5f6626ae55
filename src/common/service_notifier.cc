#include "common/service_notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/file_error.h"
#include "common/unique_fd.h"

namespace tavrin {
namespace {

// Parses a whole decimal number, nothing before or after it.
template <typename Number>
std::optional<Number> WholeNumber(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  Number value{};
  auto [ptr, error] = std::from_chars(text, end, value);
  if (error != std::errc() || ptr != end || ptr == text) return std::nullopt;
  return value;
}

}  // namespace

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* address = std::getenv("NOTIFY_SOCKET");
  return ServiceNotifier(address == nullptr ? "" : address);
}

Status ServiceNotifier::Notify(std::string_view state) const {
  if (!active()) return Status();
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  // Only paths and abstract names: the manager's other address forms (vsock) serve
  // virtual machines, where this relay does not run as a guest's service.
  if ((address_[0] != '/' && address_[0] != '@') || address_.size() >= sizeof peer.sun_path) {
    return Status::Error("notify " + address_ + ": not a socket address this relay can use");
  }
  std::memcpy(peer.sun_path, address_.data(), address_.size());
  if (address_[0] == '@') peer.sun_path[0] = '\0';  // the abstract namespace
  const socklen_t length = offsetof(sockaddr_un, sun_path) + address_.size();
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return FileError("notify", address_, errno);
  const ssize_t sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&peer), length);
  if (sent < 0) return FileError("notify", address_, errno);
  return Status();
}

std::optional<std::chrono::microseconds> WatchdogInterval(const char* usec, const char* pid,
                                                          pid_t self) {
  // The variables may be inherited from a parent that was the watched one.
  if (pid != nullptr && WholeNumber<pid_t>(pid) != self) return std::nullopt;
  std::optional<uint64_t> timeout = WholeNumber<uint64_t>(usec);
  if (!timeout || *timeout == 0) return std::nullopt;
  return std::chrono::microseconds(*timeout / 2);
}

std::optional<std::chrono::microseconds> WatchdogIntervalFromEnvironment() {
  return WatchdogInterval(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
}

}  // namespace tavrin
