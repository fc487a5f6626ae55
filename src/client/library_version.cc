/*
 * Asks libcurl itself at run time, giving "libcurl unknown" when it names no version.
 */
#include "client/library_version.h"

#include <curl/curl.h>

namespace tavrin::client {

std::string CurlVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("libcurl ") + (info && info->version ? info->version : "unknown");
}

}  // namespace tavrin::client
