#include "store/redis/reply.h"

#include <hiredis/read.h>

#include <new>

namespace tavrin::store::redis {
namespace {

// hiredis builds every reply through these callbacks. They allocate, so each one keeps
// std::bad_alloc from crossing into C: a null result is hiredis's own "Out of memory".
// Elements of an array live inside their parent's vector, sized once when the array is
// announced, so only the root is ever freed by hiredis.
Reply* Place(const redisReadTask* task, Reply::Type type) noexcept {
  try {
    if (task->parent == nullptr) {
      Reply* reply = new Reply;
      reply->type = type;
      return reply;
    }
    Reply* parent = static_cast<Reply*>(task->parent->obj);
    if (task->idx < 0 || static_cast<size_t>(task->idx) >= parent->elements.size()) return nullptr;
    Reply* reply = &parent->elements[static_cast<size_t>(task->idx)];
    reply->type = type;
    return reply;
  } catch (...) {
    return nullptr;
  }
}

void* CreateString(const redisReadTask* task, char* text, size_t length) noexcept {
  Reply::Type type = task->type == REDIS_REPLY_ERROR    ? Reply::Type::kError
                     : task->type == REDIS_REPLY_STATUS ? Reply::Type::kStatus
                                                        : Reply::Type::kString;
  Reply* reply = Place(task, type);
  if (reply == nullptr) return nullptr;
  try {
    reply->text.assign(text, length);
  } catch (...) {
    if (task->parent == nullptr) delete reply;
    return nullptr;
  }
  return reply;
}

// The reader's privdata holds its largest array, so a hostile or broken server cannot make
// the relay allocate for an element count it merely announces.
void* CreateArray(const redisReadTask* task, int elements) noexcept {
  if (task->privdata == nullptr) return nullptr;
  const int max_elements = *static_cast<const int*>(task->privdata);
  if (elements < 0 || elements > max_elements) return nullptr;
  Reply* reply = Place(task, Reply::Type::kArray);
  if (reply == nullptr) return nullptr;
  try {
    reply->elements.resize(static_cast<size_t>(elements));
  } catch (...) {
    if (task->parent == nullptr) delete reply;
    return nullptr;
  }
  return reply;
}

void* CreateInteger(const redisReadTask* task, long long value) noexcept {
  Reply* reply = Place(task, Reply::Type::kInteger);
  if (reply != nullptr) reply->integer = value;
  return reply;
}

void* CreateNil(const redisReadTask* task) noexcept { return Place(task, Reply::Type::kNil); }

void FreeRoot(void* reply) noexcept { delete static_cast<Reply*>(reply); }

redisReplyObjectFunctions kReplyFunctions = {CreateString, CreateArray, CreateInteger, CreateNil,
                                             FreeRoot};

}  // namespace

bool Reply::IsError(std::string_view code) const {
  return type == Type::kError && text.starts_with(code) &&
         (text.size() == code.size() || text[code.size()] == ' ');
}

void ReplyReader::Free::operator()(redisReader* reader) const { redisReaderFree(reader); }

ReplyReader::~ReplyReader() = default;

ReplyReader::ReplyReader(size_t max_buffered, int max_elements)
    : reader_(redisReaderCreateWithFunctions(&kReplyFunctions)),
      max_buffered_(max_buffered),
      max_elements_(max_elements) {
  if (!reader_) throw std::bad_alloc();
  reader_->privdata = &max_elements_;
}

Status ReplyReader::Feed(std::string_view bytes) {
  if (reader_->len - reader_->pos + bytes.size() > max_buffered_) {
    return Status::Error("reply larger than " + std::to_string(max_buffered_) + " bytes");
  }
  if (redisReaderFeed(reader_.get(), bytes.data(), bytes.size()) != REDIS_OK) {
    return Status::Error(std::string("reading reply: ") + reader_->errstr);
  }
  return Status();
}

Result<std::optional<Reply>> ReplyReader::Next() {
  void* raw = nullptr;
  if (redisReaderGetReply(reader_.get(), &raw) != REDIS_OK) {
    return Status::Error(std::string("reading reply: ") + reader_->errstr);
  }
  if (raw == nullptr) return std::optional<Reply>();
  std::unique_ptr<Reply> reply(static_cast<Reply*>(raw));
  return std::optional<Reply>(std::move(*reply));
}

}  // namespace tavrin::store::redis
