/*
 * Yields an envelope together with the key text that opens it, either by running the real sender
 * against a fake relay and taking the body it posted, or by calling the crypto library directly.
 */
#include "support/sealed.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/base64.h"
#include "crypto/envelope.h"
#include "support/drop_client.h"
#include "support/fake_relay.h"
#include "support/temp_dir.h"

namespace tavrin::testing {

std::string EnvelopeText(std::string_view sealed) {
  return base64::Encode(sealed, base64::Alphabet::kUrlSafe);
}

Sealed SealWithSend(std::string_view name, std::string_view content) {
  TempDir dir;
  FakeRelay relay(OkReply(kFakeItemId));
  ProcessExit sent = RunSend(relay.url(), dir.Write(name, content).string(), {});
  EXPECT_EQ(0, sent.status) << sent.out;
  std::vector<RecordedRequest> requests = relay.requests();
  EXPECT_EQ(1u, requests.size());
  // EXPECT_EQ records a failure and carries on, so an empty request list still reaches this line
  // and must not be indexed.
  return {requests.empty() ? "" : requests[0].body, LineAfter(sent.out, "KEY: ")};
}

Sealed SealByHand(std::string_view record) {
  Result<crypto::SecretBytes> key = crypto::GenerateKey();
  EXPECT_TRUE(key.ok());
  if (!key.ok()) return {};
  Result<std::string> envelope = crypto::Encrypt(record, key->view());
  EXPECT_TRUE(envelope.ok());
  if (!envelope.ok()) return {};
  return {*envelope, base64::Encode(key->view(), base64::Alphabet::kUrlSafe)};
}

}  // namespace tavrin::testing
