// One reply of a Redis server, and the reader that cuts replies out of the bytes a
// connection receives (hiredis's protocol parser under a cap on memory).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

struct redisReader;

namespace tavrin::store::redis {

struct Reply {
  enum class Type { kString, kStatus, kError, kInteger, kNil, kArray };

  Type type = Type::kNil;
  std::string text;             // kString, kStatus, kError
  int64_t integer = 0;          // kInteger
  std::vector<Reply> elements;  // kArray

  bool IsError() const { return type == Type::kError; }
  // An error reply whose code (its first word) is code: "OOM", "NOSCRIPT"...
  bool IsError(std::string_view code) const;
};

// Feeds on a connection's received bytes and hands out whole replies in order.
class ReplyReader {
 public:
  // A reply that would need more than max_buffered bytes before it is whole, or an array
  // of more than max_elements elements, is a protocol failure: the connection is then
  // beyond repair and must be closed.
  ReplyReader(size_t max_buffered, int max_elements);
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Takes bytes as they arrive. Fails once the cap is passed.
  Status Feed(std::string_view bytes);
  // The next whole reply, nothing while it is incomplete, or a protocol failure.
  Result<std::optional<Reply>> Next();

 private:
  struct Free {
    void operator()(redisReader* reader) const;
  };
  std::unique_ptr<redisReader, Free> reader_;
  const size_t max_buffered_;
  int max_elements_;  // read by the reply-object functions through the reader's privdata
};

}  // namespace tavrin::store::redis
