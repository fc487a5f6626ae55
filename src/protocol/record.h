// The payload record sealed inside an envelope, and the size limits that follow from it.
// The client writes the record and the relay only ever sees its sealed size; both take the
// limits from here, so that a default relay takes every upload a default client makes and a
// client never uploads what such a relay must refuse.
//
// A record is compact JSON with no trailing line feed:
//   {"filename":<name as a JSON string>,"data":"<standard padded base64 of the bytes>"}
// sealed with a 12-byte nonce before and a 16-byte tag after it, then written as URL-safe
// padded base64 (the envelope text).
#pragma once

#include <cstddef>
#include <string_view>

#include "common/base64.h"

namespace tavrin::protocol {

inline constexpr std::string_view kFilenameKey = "filename";
inline constexpr std::string_view kDataKey = "data";
// The record's fixed text around the quoted name and the data's base64.
inline constexpr std::string_view kRecordOpen = "{\"filename\":";
inline constexpr std::string_view kRecordBetween = ",\"data\":\"";
inline constexpr std::string_view kRecordClose = "\"}";

// The largest file a client seals, in bytes.
inline constexpr size_t kMaxFileSize = 10485760;
// The longest name a record may carry, in bytes: the most a file system name can be, so
// that the receiver can always save it whole.
inline constexpr size_t kMaxNameLength = 255;
// The most characters one byte of a name can take once quoted: a control character as
// \u00XX, a byte outside UTF-8 as \ufffd, and a three-byte U+2028 as \u2028 (two each).
inline constexpr size_t kLongestEscapePerByte = 6;
// Nonce and tag around the sealed record.
inline constexpr size_t kSealedOverhead = 28;

// The length of a record whose name quotes to `quoted_name` characters (quotation marks
// included) and whose data is `data_size` bytes.
constexpr size_t RecordSize(size_t quoted_name, size_t data_size) {
  return kRecordOpen.size() + quoted_name + kRecordBetween.size() +
         base64::EncodedLength(data_size) + kRecordClose.size();
}

// The length of the envelope text of a record of `record_size` bytes.
constexpr size_t EnvelopeSize(size_t record_size) {
  return base64::EncodedLength(record_size + kSealedOverhead);
}

// The largest record a client makes: kMaxFileSize bytes under a name of kMaxNameLength bytes
// that all take the longest escape.
inline constexpr size_t kMaxRecordSize =
    RecordSize(2 + kLongestEscapePerByte * kMaxNameLength, kMaxFileSize);

// The envelope text of the largest record: the relay's default upload limit, and the most a
// client takes from a download.
inline constexpr size_t kMaxEnvelopeSize = EnvelopeSize(kMaxRecordSize);
static_assert(kMaxEnvelopeSize == 18643468);

}  // namespace tavrin::protocol
