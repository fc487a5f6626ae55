/*
 * Encodes sealed bytes to base64 on demand, one read at a time.
 */
#include "client/envelope_source.h"

namespace tavrin::client {

// The encoder is given the member, since the parameter has been moved from.
EnvelopeSource::EnvelopeSource(std::string sealed)
    : sealed_(std::move(sealed)), encoder_(sealed_, base64::Alphabet::kUrlSafe) {}

ReadOutcome EnvelopeSource::Read(char* buffer, size_t size) {
  const size_t count = encoder_.Read(buffer, size);
  return {count, encoder_.done(), Status()};
}

}  // namespace tavrin::client
