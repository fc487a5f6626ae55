/*
 * Binds a datagram socket of its own where a service manager's would be, sends through
 * ServiceNotifier, and reads back what arrived, so no service manager has to run. Refused
 * addresses are checked by their full error text. The watchdog cases call WatchdogInterval with
 * explicit arguments, so they depend neither on the environment nor on the real process id.
 */
#include "common/service_notifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/unique_fd.h"
#include "support/temp_dir.h"

namespace tavrin {
namespace {

// A datagram socket listening where a service manager's would, bound to address (a path,
// or "@name" for the abstract namespace).
UniqueFd ListenAt(const std::string& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::memcpy(at.sun_path, address.data(), address.size());
  // A leading NUL is what marks a name in the abstract namespace; "@" is its printable spelling.
  if (address[0] == '@') at.sun_path[0] = '\0';
  // The length covers exactly the address. An abstract name is delimited by this length and not by
  // a NUL, so binding sizeof at would make the trailing zeros part of the name and the sender
  // would miss it.
  socklen_t length = offsetof(sockaddr_un, sun_path) + address.size();
  EXPECT_EQ(0, ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), length)) << address;
  return fd;
}

std::string Received(const UniqueFd& fd) {
  char datagram[512];
  // A local datagram is already queued when the send returns, so a read that does not wait finds
  // it, and a missing one shows as "(nothing)" instead of hanging the test.
  ssize_t n = ::recv(fd.get(), datagram, sizeof datagram, MSG_DONTWAIT);
  return n < 0 ? "(nothing)" : std::string(datagram, n);
}

TEST(ServiceNotifier, SendsEachStateAsOneDatagram) {
  testing::TempDir dir;
  const std::string abstract = "@tavrin-notify-test-" + std::to_string(::getpid());
  for (const std::string& address : {(dir / "notify").string(), abstract}) {
    UniqueFd manager = ListenAt(address);
    ServiceNotifier notifier(address);
    ASSERT_TRUE(notifier.active());
    for (std::string_view state : {"READY=1", "STOPPING=1", "WATCHDOG=1", "READY=1\nSTATUS=up"}) {
      Status sent = notifier.Notify(state);
      ASSERT_TRUE(sent.ok()) << sent.message();
      EXPECT_EQ(state, Received(manager)) << address;
    }
  }
}

// An empty address counts as success, while an address that is set but unusable is reported. The
// last case has 201 characters, more than sun_path holds.
TEST(ServiceNotifier, WithoutSocketDoesNothingAndABadOneIsAnError) {
  EXPECT_FALSE(ServiceNotifier("").active());
  EXPECT_TRUE(ServiceNotifier("").Notify("READY=1").ok());
  testing::TempDir dir;
  const std::string nobody = (dir / "nobody").string();
  struct Case {
    std::string address;
    std::string error;
  } cases[] = {
      {nobody, "notify " + nobody + ": no such file or directory"},
      {"vsock:2:1234", "notify vsock:2:1234: not a socket address this relay can use"},
      {"/" + std::string(200, 'x'),
       "notify /" + std::string(200, 'x') + ": not a socket address this relay can use"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, ServiceNotifier(c.address).Notify("READY=1").message());
  }
}

// 30000000 microseconds are 30 seconds, so the interval is 15. Zero, signs, units and unreadable
// process ids all mean no watchdog rather than an error.
TEST(WatchdogInterval, HalfTheTimeoutForThisProcessOnly) {
  const pid_t self = 4242;
  struct Case {
    const char* usec;
    const char* pid;
    std::optional<std::chrono::microseconds> interval;
  } cases[] = {
      {"30000000", nullptr, std::chrono::seconds(15)},
      {"30000000", "4242", std::chrono::seconds(15)},
      {"30000000", "1", std::nullopt},  // inherited from the process watched
      {"0", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
      {"3s", nullptr, std::nullopt},
      {"-5", nullptr, std::nullopt},
      {"30000000", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.interval, WatchdogInterval(c.usec, c.pid, self))
        << (c.usec ? c.usec : "null") << " " << (c.pid ? c.pid : "null");
  }
}

}  // namespace
}  // namespace tavrin
