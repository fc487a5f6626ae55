// PayloadStream against the one-shot reader: whatever the pieces, the same record, the same
// refusal, and for a refusal the plaintext back exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/payload.h"
#include "support/pieces.h"
#include "support/pseudorandom.h"

namespace tavrin::client {
namespace {

using tavrin::testing::Pieces;
using tavrin::testing::PseudorandomBytes;
using tavrin::testing::Splits;

class StringSink : public DataSink {
 public:
  void Restart() override { data.clear(); }
  void Append(std::string_view bytes) override { data.append(bytes); }
  Status CopyFront(size_t size, std::string& out) override {
    copied += size;
    out.append(data.substr(0, size));
    return Status();
  }
  std::string data;
  size_t copied = 0;  // bytes given back to rebuild the text
};

// Ways to cut a text: whole, a byte at a time, at every single offset (short texts), and at
// random offsets.
std::vector<Pieces> Ways(std::string_view text) {
  Splits splits(text);
  splits.Whole();
  if (text.size() <= 4096) splits.ByteAtATime();
  if (text.size() <= 300) splits.CutOnceAtEachOffset();
  for (int round = 0; round < 4; ++round) splits.AtRandom(round == 0 ? 7 : 5000);
  return splits.ways();
}

TEST(PayloadStream, AgreesWithTheOneShotReaderHoweverTheTextIsCut) {
  const std::string big = PackPayload("big.bin", PseudorandomBytes(100000, 1));
  std::string big_escaped;  // every "/" escaped: the data's text is decoded, not a view
  for (char c : big) big_escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  const std::string texts[] = {
      R"({"filename":"a.txt","data":"aGk="})",
      R"({"data":"aGk=","filename":"a.txt"})",
      " \r\n\t{ \"filename\" : \"a.txt\" ,\n\"data\" : \"aGk=\" }\n",
      "{}",
      "null",
      R"({"filename":"a","filename":null})",
      R"({"data":"aGk=","data":null})",
      R"({"data":"aGk=","data":"Zm9v"})",
      R"({"FileName":"x","dAtA":"aGk="})",
      R"({"fil\u0065name":"escaped","d\u0061ta":"Zm9vYmFy"})",
      R"({"data":"aG\nk=\r\n"})",     // line breaks inside the data
      R"({"data":"Zm9v\nYmFy"})",     //
      R"({"data":"aGl="})",           // leftover bits
      R"({"data":"aA=="})",           //
      R"({"data":"aB=="})",           //
      R"({"data":"Zm9v\u0059mFy"})",  // an escape inside the data
      R"({"data":"Zm9\/YmFy"})",      //
      R"({"data":""})",
      R"({"filename":"a","size":3,"nested":{"data":"!!"},"list":[1,"x"],"data":"aGk="})",
      "\xef\xbb\xbf{}",
      big,
      big_escaped,
      // Refused: legacy text, which must come back whole.
      "",
      "plain words, such as a sentence.",
      "Hello\n",
      "[]",
      "3",
      "12345",
      R"("a.txt")",
      "true",
      R"({"filename":"a")",
      R"({"filename":"a"} x)",
      R"({"filename":"a"}{})",
      R"({"data":"aGk"})",
      R"({"data":"aGk=="})",
      R"({"data":"aGk=x"})",
      R"({"data":"a-k="})",
      R"({"data":"not base64!"})",
      R"({"data":"aG"})",
      R"({"data":"aGk="x})",
      R"({"data":"Zm9vYmFy\n!"})",
      R"({"data":"Zm9v\u0059mF"})",
      R"({"data":12})",
      R"({"data":[104,105]})",
      R"({"filename":1})",
      R"({"filename":"a","data":"aGk=","data":"bad!"})",
      R"({"data":"bad!","data":"aGk="})",
      R"({"data":"Zm9v","other":"x","data":"YmFy","filename":7})",
      R"({"data":"Zm9v","data":null,"filename":7})",
      R"({"data":"Zm9vYmFy"} trailing)",
      R"({"data":"Zm9vYmFy\u00)",
      R"("\udddddddddd)",   // a lone low surrogate in an unfinished string
      R"("\udadd\udadd")",  // a leading surrogate followed by another
      R"("\udadd\u0041")",  // a leading surrogate followed by no surrogate
      R"("\u00g0")",        // a bad hex digit
      big + "x",
      big.substr(0, big.size() - 3),
      big_escaped + "]",
  };
  for (const std::string& text : texts) {
    StringSink one_shot_sink;
    const Result<SecurePayload> expected = UnpackPayload(text, &one_shot_sink);
    for (const Pieces& pieces : Ways(text)) {
      StringSink sink;
      PayloadStream stream(&sink, /*keep_text=*/true);
      for (std::string_view piece : pieces) stream.Feed(piece);
      const Result<SecurePayload> got = stream.Finish();
      const std::string label = text.substr(0, 60) + " in " + std::to_string(pieces.size());
      ASSERT_EQ(expected.ok(), got.ok()) << label;
      if (!expected.ok()) {
        EXPECT_EQ(expected.error(), got.error()) << label;
        Result<std::string> back = stream.Text();
        ASSERT_TRUE(back.ok()) << label << ": " << back.error();
        EXPECT_TRUE(text == *back) << label;
        continue;
      }
      EXPECT_EQ(expected->Filename, got->Filename) << label;
      EXPECT_TRUE(one_shot_sink.data == sink.data) << label;
    }
  }
}

TEST(PayloadStream, KeepsARecordsDataOnlyInTheSinkAndRebuildsTheTextFromIt) {
  const std::string data = PseudorandomBytes(200000, 2);
  const std::string refused = PackPayload("a.bin", data) + " trailing";
  StringSink sink;
  PayloadStream stream(&sink, /*keep_text=*/true);
  for (size_t at = 0; at < refused.size(); at += 1000) stream.Feed(refused.substr(at, 1000));
  ASSERT_FALSE(stream.Finish().ok());
  Result<std::string> text = stream.Text();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(refused == *text);
  // All but the last, padded, group came back from the sink rather than a copy of its own.
  EXPECT_EQ(data.size() / 3 * 3, sink.copied);

  // A sink that cannot give its bytes back makes the text unavailable, never wrong.
  class ForgetfulSink : public StringSink {
    Status CopyFront(size_t, std::string&) override { return Status::Error("write x: full"); }
  } forgetful;
  PayloadStream lost(&forgetful, /*keep_text=*/true);
  lost.Feed(refused);
  ASSERT_FALSE(lost.Finish().ok());
  Result<std::string> none = lost.Text();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ("write x: full", none.error());
}

}  // namespace
}  // namespace tavrin::client
