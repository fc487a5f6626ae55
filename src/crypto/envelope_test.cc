/*
 * Checks sealing and opening against published AES-GCM answers, then against each other through
 * round trips, damaged input and unusable keys. Published vectors need a chosen nonce, so they are
 * sealed through SealWithNonce and SealInPlace, while Encrypt and Seal, which draw their own, are
 * checked by opening what they return. Error texts are compared in full, which also fixes the
 * order in which the checks run. The random source and the wiping key holder are tested at the
 * end.
 */
#include "crypto/envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/base64.h"
#include "crypto/gcm.h"
#include "support/pseudorandom.h"
#include "support/sealed.h"

namespace tavrin::crypto {
namespace {

using tavrin::testing::EnvelopeText;

using tavrin::testing::PseudorandomBytes;

// Turns each pair of digits into one byte, so "0a" gives the byte 10. An odd digit at the end is
// dropped, and empty text gives no bytes, as the vectors without plaintext need.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string Key(size_t n, char fill = 'k') { return std::string(n, fill); }

// One published answer, with all values but source in hexadecimal. The views point into string
// literals, so they stay valid for the whole run; source names the vector when a check fails.
struct KnownAnswer {
  const char* source;
  std::string_view key, nonce, plaintext, ciphertext, tag;
};

// 128 hex digits, 64 bytes or four AES blocks, shared by cases 3 and 15, which differ in the key
// size.
constexpr std::string_view kMcGrewViegaPlaintext =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

// Published AES-GCM vectors with a 96-bit nonce and no additional data: McGrew and Viega,
// "The Galois/Counter Mode of Operation", test cases 1-3, 7-8 and 13-15, and NIST CAVP
// gcmEncryptExtIV256.rsp.
const KnownAnswer kKnownAnswers[] = {
    {"McGrew-Viega case 1 (AES-128)", "00000000000000000000000000000000",
     "000000000000000000000000", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"McGrew-Viega case 2 (AES-128)", "00000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"McGrew-Viega case 3 (AES-128)", "feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", kMcGrewViegaPlaintext,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"McGrew-Viega case 7 (AES-192)", "000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "cd33b28ac773f74ba00ed1f312572435"},
    {"McGrew-Viega case 8 (AES-192)", "000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
    {"McGrew-Viega case 13 (AES-256)",
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"McGrew-Viega case 14 (AES-256)",
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"McGrew-Viega case 15 (AES-256)",
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     kMcGrewViegaPlaintext,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"CAVP ExtIV256 PTlen=0 Count=0",
     "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4", "516c33929df5a3284ff463d7",
     "", "", "bdc1ac884d332457a1d2664f168c76f0"},
    {"CAVP ExtIV256 PTlen=128 Count=0",
     "31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22", "0d18e06c7c725ac9e362e1ce",
     "2db5168e932556f8089a0622981d017d", "fa4362189661d163fcd6a56d8bf0405a",
     "d636ac1bbedd5cc3ee727dc2ab4a9489"},
};

// The nonce has to be passed in: Encrypt draws a random one, and its output could never equal a
// published answer. The expected value also fixes the layout, nonce first and tag last.
TEST(Envelope, SealsPublishedVectors) {
  for (const KnownAnswer& v : kKnownAnswers) {
    auto sealed = SealWithNonce(FromHex(v.plaintext), FromHex(v.key), FromHex(v.nonce));
    ASSERT_TRUE(sealed.ok()) << v.source << ": " << sealed.error();
    EXPECT_EQ(FromHex(v.nonce) + FromHex(v.ciphertext) + FromHex(v.tag), *sealed) << v.source;
  }
}

// Opening reads the nonce from the front of the sealed bytes, so here the vectors can go through
// the public Decrypt, base64 included.
TEST(Envelope, OpensPublishedVectors) {
  for (const KnownAnswer& v : kKnownAnswers) {
    const std::string sealed = FromHex(v.nonce) + FromHex(v.ciphertext) + FromHex(v.tag);
    auto plaintext = Decrypt(EnvelopeText(sealed), FromHex(v.key));
    ASSERT_TRUE(plaintext.ok()) << v.source << ": " << plaintext.error();
    EXPECT_EQ(FromHex(v.plaintext), *plaintext) << v.source;
  }
}

TEST(Envelope, RoundTripsWithEveryAesKeySize) {
  // 10 MiB and one byte, so that the largest input is not a whole number of 16-byte AES blocks.
  const std::string big = PseudorandomBytes((10 << 20) + 1, 1);
  for (size_t key_size : {16, 24, 32}) {
    for (std::string_view data :
         {std::string_view(""), std::string_view("x"), std::string_view("hello, world\n"),
          std::string_view(big).substr(0, 1000), std::string_view(big)}) {
      // The large input runs with the 32-byte key alone, which saves two slow rounds.
      if (data.size() == big.size() && key_size != 32) continue;
      auto text = Encrypt(data, Key(key_size));
      ASSERT_TRUE(text.ok()) << text.error();
      // 4 * ceil((28 + n) / 3) characters from the URL-safe alphabet, "=" only at the end.
      EXPECT_EQ((28 + data.size() + 2) / 3 * 4, text->size());
      const size_t data_end = text->find_last_not_of('=');
      EXPECT_EQ(std::string::npos,
                text->substr(0, data_end + 1)
                    .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789-_"));
      // At most two pads may follow the last data character. With 40 characters and two pads,
      // data_end is 37 and 37 + 3 just reaches 40.
      EXPECT_GE(data_end + 3, text->size());
      auto back = Decrypt(*text, Key(key_size));
      ASSERT_TRUE(back.ok()) << back.error();
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data.
      EXPECT_TRUE(data == *back) << key_size << " bytes of key, " << data.size() << " of data";
    }
  }
}

// Empty data still seals to 28 bytes of nonce and tag: nine groups of three make 36 characters,
// and the one byte left over makes two more and two pads.
TEST(Envelope, EmptyPlaintextGivesFortyCharactersEndingInTwoPads) {
  auto text = Encrypt("", Key(32));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(40u, text->size());
  EXPECT_TRUE(text->ends_with("==")) << *text;
  auto back = Decrypt(*text, Key(32));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ("", *back);
}

// Reusing a nonce under one key breaks GCM: it reveals how the plaintexts differ and helps in
// forging tags. The same data and key are therefore sealed 20 times, and both the texts and the
// nonces must all differ.
TEST(Envelope, EachSealingDrawsAFreshNonce) {
  std::set<std::string> texts, nonces;
  for (int i = 0; i < 20; ++i) {
    auto text = Encrypt("same plaintext", Key(32));
    ASSERT_TRUE(text.ok()) << text.error();
    texts.insert(*text);
    // The first 12 decoded bytes are the nonce.
    nonces.insert(base64::Decode(*text, base64::Alphabet::kUrlSafe)->substr(0, kNonceSize));
    auto back = Decrypt(*text, Key(32));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ("same plaintext", *back);
  }
  EXPECT_EQ(20u, texts.size());
  EXPECT_EQ(20u, nonces.size());
}

// Sizes just beside 16 and 32 are included, so a check by range or by rounding would be caught.
// The text opened is a good one, which leaves the key as the only thing to refuse.
TEST(Envelope, RefusesKeysAesDoesNotAccept) {
  auto text = Encrypt("data", Key(32));
  ASSERT_TRUE(text.ok()) << text.error();
  for (size_t key_size : {0, 1, 10, 15, 17, 31, 33, 64}) {
    const std::string expected = "crypto/aes: invalid key size " + std::to_string(key_size);
    auto sealed = Encrypt("data", Key(key_size));
    ASSERT_FALSE(sealed.ok()) << key_size;
    EXPECT_EQ(expected, sealed.error());
    auto opened = Decrypt(*text, Key(key_size));
    ASSERT_FALSE(opened.ok()) << key_size;
    EXPECT_EQ(expected, opened.error());
  }
}

TEST(Envelope, WrongKeyFailsAuthentication) {
  auto text = Encrypt("secret", Key(32, 'a'));
  ASSERT_TRUE(text.ok()) << text.error();
  // Each of these keys has a size AES accepts, so it passes the size check and only the tag can
  // reveal it. The last two repeat the right key's bytes at a shorter length.
  for (const std::string& key : {Key(32, 'b'), Key(16, 'a'), Key(24, 'a')}) {
    auto opened = Decrypt(*text, key);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ("cipher: message authentication failed", opened.error());
  }
}

// The first two cases break more than one rule, and the error must name the earliest. "not
// base64!" fails at its space, byte 3, before the 10-byte key is looked at; "AAAA" decodes to 3
// bytes, so it gets as far as the key check and, with a good key, the length check.
TEST(Envelope, ChecksTextThenKeyThenLength) {
  struct Case {
    std::string text;
    size_t key_size;
    std::string error;
  } cases[] = {
      {"not base64!", 10, "illegal base64 data at input byte 3"},
      {"AAAA", 10, "crypto/aes: invalid key size 10"},
      {"AAAA", 32, "ciphertext too short"},
  };
  for (const Case& c : cases) {
    auto opened = Decrypt(c.text, Key(c.key_size));
    ASSERT_FALSE(opened.ok()) << c.text;
    EXPECT_EQ(c.error, opened.error());
  }
}

// Up to 11 bytes the nonce is incomplete. From 12 to 27 there is no room for a whole tag, and from
// 28 on there is one that does not match; both of these give the authentication message, so a
// caller cannot tell them apart.
TEST(Envelope, ShortTextsFailByLength) {
  for (size_t n = 0; n < 40; ++n) {
    const std::string text = EnvelopeText(PseudorandomBytes(n, static_cast<uint32_t>(n)));
    auto opened = Decrypt(text, Key(32));
    ASSERT_FALSE(opened.ok()) << n;
    EXPECT_EQ(n < 12 ? "ciphertext too short" : "cipher: message authentication failed",
              opened.error())
        << n << " bytes";
  }
}

TEST(Envelope, AnySingleCharacterChangeFailsToOpen) {
  // 2 bytes of plaintext seal to 30 bytes, 40 characters with no padding: every character
  // carries six sealed bits and none has leftover bits that decoding would ignore.
  auto text = Encrypt("hi", Key(32));
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_EQ(40u, text->size());
  const std::string replacements =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=+/ .\n";
  int tried = 0;
  for (size_t at = 0; at < text->size(); ++at) {
    for (char c : replacements) {
      // Setting a character to itself is no damage, and the text would rightly open.
      if (c == (*text)[at]) continue;
      std::string damaged = *text;
      damaged[at] = c;
      EXPECT_FALSE(Decrypt(damaged, Key(32)).ok()) << "position " << at << " set to " << c;
      ++tried;
    }
  }
  // The 70 replacements include the whole URL-safe alphabet, so exactly one is skipped at each
  // position: 40 * 69 = 2760 attempts. A loop that silently did less would fail here.
  EXPECT_EQ(40 * (static_cast<int>(replacements.size()) - 1), tried);
  // The undamaged text still opens, so the failures above come from the changes and not from the
  // text or the key.
  EXPECT_TRUE(Decrypt(*text, Key(32)).ok());
}

TEST(Envelope, RefusesTheStandardAlphabet) {
  bool saw_minus = false, saw_underscore = false;
  for (const KnownAnswer& v : kKnownAnswers) {
    const std::string url_safe =
        EnvelopeText(FromHex(v.nonce) + FromHex(v.ciphertext) + FromHex(v.tag));
    // The first "-" or "_" is also the first character the swap below changes, so its position is
    // the one the decoder must name. Texts with neither would be unchanged by the swap and are
    // passed over.
    const size_t first = url_safe.find_first_of("-_");
    if (first == std::string::npos) continue;
    saw_minus |= url_safe.find('-') != std::string::npos;
    saw_underscore |= url_safe.find('_') != std::string::npos;
    // The same sealed bytes written with "+" and "/" do not open.
    std::string standard = url_safe;
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    auto opened = Decrypt(standard, FromHex(v.key));
    ASSERT_FALSE(opened.ok()) << v.source;
    EXPECT_EQ("illegal base64 data at input byte " + std::to_string(first), opened.error());
  }
  // Guards against an empty test: both characters must have turned up among the vectors, or one of
  // the two swaps was never tried.
  EXPECT_TRUE(saw_minus && saw_underscore);
}

// 32 bytes are ten groups of three and two bytes over: 40 characters, then three and a pad, which
// puts the "=" at index 43. The 20 keys must also differ from one another.
TEST(Envelope, KeyTextIsFortyFourCharactersWithOnePad) {
  std::set<std::string> texts;
  for (int i = 0; i < 20; ++i) {
    auto key = GenerateKey();
    ASSERT_TRUE(key.ok()) << key.error();
    ASSERT_EQ(32u, key->size());
    const std::string text = base64::Encode(key->view(), base64::Alphabet::kUrlSafe);
    EXPECT_EQ(44u, text.size());
    EXPECT_EQ(43u, text.find('=')) << text;
    auto back = base64::Decode(text, base64::Alphabet::kUrlSafe);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(key->view(), *back);
    texts.insert(text);
  }
  EXPECT_EQ(20u, texts.size());
}

// The buffer goes in as plaintext and must come out 28 bytes longer, with the nonce in front. No
// spare capacity is reserved here, so the result must be right even when the string has to grow.
TEST(Envelope, SealInPlaceMatchesPublishedVectors) {
  for (const KnownAnswer& v : kKnownAnswers) {
    std::string buffer = FromHex(v.plaintext);
    ASSERT_TRUE(SealInPlace(buffer, FromHex(v.key), FromHex(v.nonce)).ok()) << v.source;
    EXPECT_EQ(FromHex(v.nonce) + FromHex(v.ciphertext) + FromHex(v.tag), buffer) << v.source;
  }
}

// Each half is paired with its counterpart from the text interface: what Seal returns is opened by
// Decrypt, and what Encrypt returns is opened by Open. A layout error that Seal and Open shared
// would cancel out if they were only tested on each other.
TEST(Envelope, SealAndOpenAreEncryptAndDecryptWithoutTheText) {
  const std::string big = PseudorandomBytes((10 << 20) + 1, 2);
  for (std::string_view data :
       {std::string_view(""), std::string_view("x"),
        std::string_view("hello, world, at some length"), std::string_view(big)}) {
    std::string plaintext;
    // Room for the nonce and tag must be reserved before the data goes in; without it, sealing may
    // have to move to a new buffer and the address check below would not hold.
    plaintext.reserve(data.size() + kSealedOverhead);
    plaintext.append(data);
    // Taken before the move, to be compared with where the sealed bytes end up.
    const char* where = plaintext.data();
    auto sealed = Seal(std::move(plaintext), Key(32));
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(data.size() + kSealedOverhead, sealed->size());
    // A buffer on the heap (not a short string kept inside the object) is sealed where it is.
    if (data.size() > 15) {
      // As void pointers a mismatch prints two addresses; as char pointers the test framework
      // would read them as text, and the old buffer may be gone by then.
      EXPECT_EQ(static_cast<const void*>(where), sealed->data());
    }

    auto opened = Decrypt(EnvelopeText(*sealed), Key(32));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(data == *opened) << data.size();

    auto text = Encrypt(data, Key(32));
    ASSERT_TRUE(text.ok()) << text.error();
    auto back = Open(*base64::Decode(*text, base64::Alphabet::kUrlSafe), Key(32));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(data == *back) << data.size();
  }
}

TEST(Envelope, SealAndOpenFailAsEncryptAndDecryptDo) {
  auto sealed = Seal("data", Key(32));
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  std::string damaged = *sealed;
  // Index 12 is the first ciphertext byte, just after the nonce; flipping one bit leaves the
  // length and the key valid, so the tag alone can catch it.
  damaged[kNonceSize] ^= 1;
  struct Case {
    std::string sealed;
    size_t key_size;
    std::string error;
  } cases[] = {
      {"", 10, "crypto/aes: invalid key size 10"},
      {std::string(11, 'n'), 10, "crypto/aes: invalid key size 10"},
      {std::string(11, 'n'), 32, "ciphertext too short"},
      {std::string(12, 'n'), 32, "cipher: message authentication failed"},
      {std::string(27, 'n'), 16, "cipher: message authentication failed"},
      {damaged, 32, "cipher: message authentication failed"},
  };
  // The first two inputs are short as well as under a bad key, and the key is what must be
  // reported. The 12- and 27-byte inputs hold a nonce but no whole tag.
  for (const Case& c : cases) {
    auto opened = Open(c.sealed, Key(c.key_size));
    ASSERT_FALSE(opened.ok()) << c.sealed.size();
    EXPECT_EQ(c.error, opened.error());
  }
  for (size_t key_size : {0, 10, 33}) {
    auto refused = Seal("data", Key(key_size));
    ASSERT_FALSE(refused.ok()) << key_size;
    EXPECT_EQ("crypto/aes: invalid key size " + std::to_string(key_size), refused.error());
  }
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // 64 draws of 4 KiB: a byte position that stayed zero every time would mean it was skipped.
  std::string seen_nonzero(4096, '\0');
  for (int i = 0; i < 64; ++i) {
    std::string buffer(4096, '\0');
    ASSERT_TRUE(RandomBytes(buffer.data(), buffer.size()).ok());
    // Each position gathers a 1 once any draw gives it a nonzero byte. A random byte is zero in
    // all 64 draws with probability 1 in 2^512, so a zero left over means the position was not
    // filled.
    for (size_t k = 0; k < buffer.size(); ++k) seen_nonzero[k] |= buffer[k] != 0;
  }
  EXPECT_EQ(std::string::npos, seen_nonzero.find('\0'));
  // With n = 0 the fill loop does not run, so a null buffer is allowed and counts as success.
  EXPECT_TRUE(RandomBytes(nullptr, 0).ok());
}

// Covers both ways a string moves: 5 bytes are copied out of the object, 32 change hands with
// their heap buffer. Either way the source must end up empty, after move construction and after
// move assignment alike.
TEST(SecretBytes, MovesItsBytesAndLeavesNothingBehind) {
  for (size_t n : {5, 32}) {  // a short string lives inside the object, a long one does not
    SecretBytes first(std::string(n, 's'));
    SecretBytes second(std::move(first));
    EXPECT_EQ(std::string(n, 's'), second.view());
    EXPECT_EQ(0u, first.size());  // NOLINT(bugprone-use-after-move): checking what is left
    SecretBytes third;
    third = std::move(second);
    EXPECT_EQ(std::string(n, 's'), third.view());
    EXPECT_EQ(0u, second.size());  // NOLINT(bugprone-use-after-move)
  }
}

}  // namespace
}  // namespace tavrin::crypto
