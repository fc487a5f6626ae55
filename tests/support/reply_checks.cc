/*
 * Compares replies exactly and stops at the first difference, so a failure names one cause and
 * quotes the reply. The item ID check is a separate yes-or-no test of form alone.
 */
#include "support/reply_checks.h"

#include <string>

namespace tavrin::testing {

::testing::AssertionResult IsTextReply(const HttpReply& reply, std::string_view status_line,
                                       std::string_view body, bool head_request) {
  auto failure = [&](std::string_view what) {
    return ::testing::AssertionFailure() << what << " in reply \"" << reply.status_line
                                         << "\" with body \"" << reply.body << "\"";
  };
  if (reply.status_line != status_line) return failure("wrong status line");
  // A missing header reads as "", so it fails here just as a wrong value does.
  if (reply.Header("Content-Type") != "text/plain; charset=utf-8") {
    return failure("wrong Content-Type \"" + reply.Header("Content-Type") + "\"");
  }
  if (reply.Header("X-Content-Type-Options") != "nosniff") return failure("no nosniff");
  if (reply.Header("Cache-Control") != "no-store") return failure("no Cache-Control: no-store");
  if (reply.Header("Referrer-Policy") != "no-referrer") return failure("no Referrer-Policy");
  if (reply.chunked || reply.HasHeader("Transfer-Encoding")) return failure("chunked");
  // Measured on the expected body, not the received one: a HEAD reply for "gone" must announce 4
  // and carry nothing.
  if (reply.Header("Content-Length") != std::to_string(body.size())) {
    return failure("wrong Content-Length \"" + reply.Header("Content-Length") + "\"");
  }
  if (reply.body != (head_request ? std::string_view() : body)) return failure("wrong body");
  return ::testing::AssertionSuccess();
}

bool IsItemId(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
    // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
    // Uppercase hex digits are refused.
    if (dash ? id[i] != '-' : !hex) return false;
  }
  // In a random UUID, index 14 holds the version, 4, and index 19 the variant, whose top bits 10
  // leave only 8, 9, a or b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

}  // namespace tavrin::testing
