/*
 * Turns a command's arguments into the bytes a Redis server reads, through hiredis: {"GET", "a"}
 * becomes an array header for 2, then each argument behind its length.
 */
#include "store/redis/command.h"

#include <hiredis/hiredis.h>

#include <memory>
#include <new>
#include <vector>

namespace tavrin::store::redis {

std::string FormatCommand(std::initializer_list<std::string_view> args) {
  // Naming the vector type picks the other overload; passing args on as it is would call this one
  // again.
  return FormatCommand(std::vector<std::string_view>(args));
}

std::string FormatCommand(const std::vector<std::string_view>& args) {
  std::vector<const char*> starts;
  std::vector<size_t> lengths;
  starts.reserve(args.size());
  lengths.reserve(args.size());
  for (std::string_view arg : args) {
    starts.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  char* formatted = nullptr;
  int length = redisFormatCommandArgv(&formatted, static_cast<int>(args.size()), starts.data(),
                                      lengths.data());
  if (length < 0) throw std::bad_alloc();  // hiredis fails here only when out of memory
  // hiredis allocated the buffer, so its own function frees it, even if the copy below throws.
  std::unique_ptr<char, void (*)(char*)> owned(formatted, redisFreeCommand);
  return std::string(formatted, static_cast<size_t>(length));
}

}  // namespace tavrin::store::redis
