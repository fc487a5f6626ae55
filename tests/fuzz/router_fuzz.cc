// Path canonicalisation and routing on arbitrary request targets: a clean path is clean
// (rooted, no empty, "." or ".." segments) and stays as it is when cleaned again, redirects
// end after at most two hops, and a download ID is a piece of the target.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/router.h"

using tavrin::fuzz::Check;
using tavrin::server::CleanPath;
using tavrin::server::PercentDecode;
using tavrin::server::RouteKind;
using tavrin::server::RouteRequest;

namespace {

void CheckClean(const std::string& path) {
  Check(path.starts_with("/"));
  Check(CleanPath(path) == path);
  Check(path.find("//") == std::string::npos);
  Check(path.find("/./") == std::string::npos && !path.ends_with("/."));
  Check(path.find("/../") == std::string::npos && !path.ends_with("/.."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  static constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "CONNECT", "DELETE", "get"};
  const std::string method = provider.PickValueInArray(kMethods);
  const std::string target = provider.ConsumeRemainingBytesAsString();

  CheckClean(CleanPath(target.starts_with("/") ? target : "/" + target));

  std::string decoded;
  if (PercentDecode(target, &decoded)) Check(decoded.size() <= target.size());

  const auto route = RouteRequest(method, target);
  switch (route.kind) {
    case RouteKind::kRedirect: {
      const std::string path = route.location.substr(0, route.location.find('?'));
      if (method != "CONNECT") CheckClean(path);
      // "/download/." goes to "/download" and on to "/download/", as the path is cleaned
      // before the slash is added; no chain is longer.
      auto next = RouteRequest(method, route.location);
      if (next.kind == RouteKind::kRedirect) {
        Check(next.location.starts_with("/download/"));
        Check(RouteRequest(method, next.location).kind != RouteKind::kRedirect);
      }
      break;
    }
    case RouteKind::kDownload: {
      const char* begin = target.data();
      Check(route.encoded_id.data() >= begin &&
            route.encoded_id.data() + route.encoded_id.size() <= begin + target.size());
      break;
    }
    default:
      break;
  }
  return 0;
}
