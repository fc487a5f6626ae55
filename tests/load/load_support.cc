/*
 * Supplies the load and fault tests with reproducible bodies, process and directory probes, and
 * client threads. A body's first line records the seed and size it was made from, so checking one
 * means parsing those two numbers, generating the body again and comparing.
 */
#include "load/load_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace tavrin::testing {
namespace {

// Copies one engine word per eight bytes and cuts the last to fit: n = 13 takes one whole word and
// five bytes of a second.
void FillFrom(uint64_t seed, char* out, size_t n) {
  std::mt19937_64 engine(seed);
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t word = engine();
    std::memcpy(out + i, &word, std::min<size_t>(8, n - i));
  }
}

}  // namespace

std::string PatternBody(uint64_t seed, size_t size) {
  std::string head = "load " + std::to_string(seed) + " " + std::to_string(size) + "\n";
  std::string body = head;
  // Never shorter than the head, or the subtraction below would wrap around.
  body.resize(std::max(size, head.size()));
  FillFrom(seed, body.data() + head.size(), body.size() - head.size());
  return body;
}

bool IsPatternBody(std::string_view bytes) {
  unsigned long long seed = 0;
  size_t size = 0;
  if (!bytes.starts_with("load ")) return false;
  // The copy gives sscanf a terminated string; 64 bytes hold the longest head, 47 with two
  // 20-digit numbers.
  if (std::sscanf(std::string(bytes.substr(0, 64)).c_str(), "load %llu %zu\n", &seed, &size) != 2) {
    return false;
  }
  // Comparing sizes first keeps a false size in the head from generating a huge body.
  return size == bytes.size() && PatternBody(seed, size) == bytes;
}

int64_t ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") {
      int64_t kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

RelayOptions ManyClients(RelayOptions options) {
  if (!options.extra_config.empty()) options.extra_config += ",";
  options.extra_config += "\"rate_limit_exempt\":\"127.0.0.1\"";
  return options;
}

void RunClients(int n, const std::function<void(int)>& client) {
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int i = 0; i < n; ++i) threads.emplace_back(client, i);
  for (auto& t : threads) t.join();
}

std::vector<std::string> FilesBelow(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  std::error_code error;
  // An error ends the walk and keeps the names found so far; a missing dir gives an empty list.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path().lexically_relative(dir).string());
  }
  return files;
}

bool LooksLikeItemId(std::string_view name) {
  return name.size() == 36 && name.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Read back because setrlimit's result is not checked.
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

}  // namespace tavrin::testing
