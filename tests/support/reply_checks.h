// Assertions about the relay's replies, shared by the black-box tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "protocol/item_id.h"
#include "support/raw_http.h"

namespace tavrin::testing {

// A plain-text reply exactly as the relay sends every non-redirect reply: this status
// line and body, "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options:
// nosniff", "Cache-Control: no-store", "Referrer-Policy: no-referrer", a Content-Length
// equal to the body's size and no chunked coding. For a reply to HEAD (head_request), the
// body must be empty and the length must announce `body`.
::testing::AssertionResult IsTextReply(const HttpReply& reply, std::string_view status_line,
                                       std::string_view body, bool head_request = false);

using ::tavrin::protocol::IsMintedItemId;

}  // namespace tavrin::testing
