// Envelopes for tests of `tavrin get`: sealed by `tavrin send` itself, or by hand as any
// other sender could seal them.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::testing {

// An envelope and the key text that opens it.
struct Sealed {
  std::string envelope;
  std::string key;
};

// content, sealed by `tavrin send` from a file called name and caught at a fake relay.
Sealed SealWithSend(std::string_view name, std::string_view content);

// sealed bytes (nonce, ciphertext, tag) as the envelope text that carries them.
std::string EnvelopeText(std::string_view sealed);

// record sealed under a fresh key, whatever `send` would have made of it.
Sealed SealByHand(std::string_view record);

}  // namespace tavrin::testing
