#include "client/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "crypto/envelope.h"
#include "support/pseudorandom.h"

namespace tavrin::client {
namespace {

using tavrin::testing::Pseudorandom;
using tavrin::testing::PseudorandomBytes;

TEST(PackPayload, WritesCompactJsonWithNameFirst) {
  struct Case {
    std::string_view filename;
    std::string_view data;
    std::string_view json;
  } cases[] = {
      {"a.txt", "hi", R"({"filename":"a.txt","data":"aGk="})"},
      {"", "", R"({"filename":"","data":""})"},
      {"x&y<z>.txt", "\xfb\xff", R"({"filename":"x\u0026y\u003cz\u003e.txt","data":"+/8="})"},
      {"tab\there\n\x01\"q\"\\", "foobar",
       R"({"filename":"tab\there\n\u0001\"q\"\\","data":"Zm9vYmFy"})"},
      {"\xe2\x80\xa8\xc3\xa9\xff.txt", "f",
       "{\"filename\":\"\\u2028\xc3\xa9\\ufffd.txt\",\"data\":\"Zg==\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, PackPayload(c.filename, c.data)) << c.filename;
}

TEST(PackPayload, RoundTripsAwkwardNamesAndAnyBytes) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string large = PseudorandomBytes((10 << 20) + 2, 5);

  struct Case {
    std::string filename;  // packed
    std::string restored;  // what unpacking gives back
    std::string data;
  } cases[] = {
      {"report.pdf", "report.pdf", every_byte},
      {"", "", ""},
      {"&", "&", "x"},
      {"a<b>&c", "a<b>&c", "xy"},
      {controls, controls, "xyz"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       ""},
      {"\"quoted\" \\ back", "\"quoted\" \\ back", ""},
      {"../..\\up.txt", "../..\\up.txt", ""},
      // Bytes that are not UTF-8 come back as U+FFFD, one for each.
      {"bad\xff\xfe.txt", "bad\xef\xbf\xbd\xef\xbf\xbd.txt", ""},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", ""},
      {"big.bin", "big.bin", large},
  };
  for (const Case& c : cases) {
    auto payload = UnpackPayload(PackPayload(c.filename, c.data));
    ASSERT_TRUE(payload.ok()) << c.restored << ": " << payload.error();
    EXPECT_EQ(c.restored, payload->Filename);
    EXPECT_TRUE(c.data == payload->Data) << c.restored;
  }
}

TEST(PackPayload, PacksInPlaceExactlyAsFromACopy) {
  Pseudorandom random(3);
  std::vector<std::string> contents;
  for (size_t n = 0; n < 40; ++n) contents.push_back(random.Bytes(n));
  contents.push_back(random.Bytes((1 << 20) + 1));
  for (std::string_view name : {"a.txt", "", "x&y<z>.txt", "\xe2\x80\xa8\xff\"q\"\\"}) {
    for (const std::string& content : contents) {
      const std::string expected = PackPayload(name, content);
      EXPECT_EQ(expected.size(), PackedPayloadSize(name, content.size()));

      // Read with the room the record needs, as the sender does: nothing is reallocated.
      std::string buffer;
      buffer.reserve(PackedPayloadSize(name, content.size()) + 28);
      buffer = content;
      const char* where = buffer.data();
      std::string packed = PackPayloadInPlace(name, std::move(buffer), 28);
      EXPECT_TRUE(expected == packed) << name << ", " << content.size() << " bytes";
      EXPECT_GE(packed.capacity(), packed.size() + 28);
      if (packed.size() > 15) {
        EXPECT_EQ(static_cast<const void*>(where), packed.data()) << content.size();
      }
      // Without that room the buffer grows once, and the record is the same.
      EXPECT_TRUE(expected == PackPayloadInPlace(name, content, 0)) << content.size();
    }
  }
}

TEST(UnpackPayload, ReadsPayloadRecords) {
  struct Case {
    std::string_view text;
    std::string_view filename;
    std::string_view data;
  } cases[] = {
      {R"({"filename":"a.txt","data":"aGk="})", "a.txt", "hi"},
      {R"({"data":"aGk=","filename":"a.txt"})", "a.txt", "hi"},
      {" \r\n\t{ \"filename\" : \"a.txt\" ,\n\"data\" : \"aGk=\" }\n", "a.txt", "hi"},
      {"{}", "", ""},
      {"null", "", ""},
      {" null\n", "", ""},
      {R"({"filename":null,"data":null})", "", ""},
      {R"({"filename":"a","filename":null})", "a", ""},  // null leaves the name
      {R"({"data":"aGk=","data":null})", "", ""},        // null empties the data
      {R"({"filename":"a","filename":"b"})", "b", ""},   // the later one wins
      {R"({"data":"aGk=","data":"Zm9v"})", "", "foo"},   //
      {R"({"FILENAME":"A","DATA":"aGk="})", "A", "hi"},  // names ignore case
      {R"({"FileName":"x","dAtA":"aGk="})", "x", "hi"},  //
      {R"({"filename":"exact","FILENAME":"folded"})", "folded", ""},
      {R"({"fil\u0065name":"escaped"})", "escaped", ""},  // names are compared decoded
      {R"({"data":"aG\nk=\r\n"})", "", "hi"},             // line breaks inside base64
      {R"({"data":"aGl="})", "", "hi"},                   // leftover bits ignored
      {R"({"data":""})", "", ""},
      // Members that select no field are skipped, whatever they hold.
      {R"({"filename":"a","size":3,"nested":{"data":"!!","filename":5},"list":[1,"x"],)"
       R"("file_name":7,"filenames":7,"dat":7,"\u212Aey":7,"filename\u017f":7,"data":"aGk="})",
       "a", "hi"},
  };
  for (const Case& c : cases) {
    auto payload = UnpackPayload(c.text);
    ASSERT_TRUE(payload.ok()) << c.text << ": " << payload.error();
    EXPECT_EQ(c.filename, payload->Filename) << c.text;
    EXPECT_EQ(c.data, payload->Data) << c.text;
  }
}

TEST(UnpackPayload, RefusesWhatIsNotAPayloadRecord) {
  for (std::string_view text : {
           "",
           "plain words, such as a sentence.",
           "Hello\n",
           "[]",
           R"([{"filename":"a","data":"aGk="}])",
           "3",
           R"("a.txt")",
           "true",
           R"({"filename":"a")",
           R"({"filename":"a"} x)",
           R"({"data":"aGk"})",                                // missing padding
           R"({"data":"aGk=="})",                              //
           R"({"data":"a-k="})",                               // URL-safe alphabet
           R"({"data":"not base64!"})",                        //
           R"({"data":12})",                                   // wrong kinds
           R"({"data":true})",                                 //
           R"({"data":[104,105]})",                            //
           R"({"data":{}})",                                   //
           R"({"filename":1})",                                //
           R"({"filename":false})",                            //
           R"({"filename":["a"]})",                            //
           R"({"FileName":{}})",                               //
           R"({"filename":"a","data":"aGk=","data":"bad!"})",  // a bad repeat
           R"({"data":"bad!","data":"aGk="})",                 // even when overridden
           R"({"filename":2,"filename":"a"})",                 //
       }) {
    EXPECT_FALSE(UnpackPayload(text).ok()) << text;
  }
}

TEST(UnpackPayload, DecodesDataThatArrivesInManyPieces) {
  // Escapes make the JSON reader hand a string over in pieces, which split base64 groups
  // anywhere; "\/" is an escaped "/", and "\n" a line break that decoding skips.
  const std::string bytes = PseudorandomBytes(300000, 9);
  const std::string packed = PackPayload("x", bytes);
  std::string escaped;
  for (size_t i = 0; i < packed.size(); ++i) {
    if (packed[i] == '/') escaped += "\\";
    escaped += packed[i];
    if (i % 1001 == 500) escaped += "\\n";
  }
  auto payload = UnpackPayload(escaped);
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_TRUE(bytes == payload->Data);

  // A fault deep inside is named by its offset in the decoded string, line breaks counted.
  std::string damaged = escaped;
  const size_t at = damaged.find('A', 200000);
  damaged[at] = '*';
  std::string text = damaged.substr(damaged.find(":\"", 12) + 2);
  text.resize(text.size() - 2);
  std::string decoded;  // the JSON string as the reader decodes it
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      decoded += text[++i] == 'n' ? '\n' : text[i];
    else
      decoded += text[i];
  }
  const size_t offset = decoded.find('*');
  auto refused = UnpackPayload(damaged);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ("payload data: illegal base64 data at input byte " + std::to_string(offset),
            refused.error());
}

TEST(UnpackPayload, SaysWhyARecordWasRefused) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"[1]", "payload is an array, not an object"},
      {R"({"filename":7})", "payload filename is a number, not a string"},
      {R"({"Data":false})", "payload data is a boolean, not a string"},
      {R"({"data":"aGk"})", "payload data: illegal base64 data at input byte 0"},
      {"x", "invalid JSON: syntax error"},
  };
  for (const Case& c : cases) {
    auto payload = UnpackPayload(c.text);
    ASSERT_FALSE(payload.ok()) << c.text;
    EXPECT_EQ(c.error, payload.error());
  }
}

// Collects what a record's data sink is handed, as the file it writes would hold it.
class CollectingSink : public DataSink {
 public:
  void Restart() override {
    data.clear();
    ++restarts;
  }
  void Append(std::string_view bytes) override { data.append(bytes); }
  Status CopyFront(size_t size, std::string& out) override {
    out.append(data.substr(0, size));
    return Status();
  }
  std::string data;
  int restarts = 0;
};

TEST(PayloadTest, ASinkEndsHoldingWhatDataWouldHaveHeld) {
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 256);
  const struct {
    std::string label, record, data;
  } cases[] = {
      {"one member", PackPayload("a.bin", big), big},
      {"a later member wins", R"({"data":"Zmlyc3Q=","filename":"x","DATA":"c2Vjb25k"})", "second"},
      {"null after data", R"({"data":"Zmlyc3Q=","data":null})", ""},
      {"no data member", R"({"filename":"x"})", ""},
  };
  for (const auto& c : cases) {
    CollectingSink sink;
    Result<SecurePayload> payload = UnpackPayload(c.record, &sink);
    ASSERT_TRUE(payload.ok()) << c.label << ": " << payload.error();
    EXPECT_TRUE(sink.data == c.data) << c.label;
    EXPECT_EQ("", payload->Data) << c.label;
    Result<SecurePayload> held = UnpackPayload(c.record);
    EXPECT_EQ(held->Filename, payload->Filename) << c.label;
    EXPECT_TRUE(held->Data == c.data) << c.label;
  }
  CollectingSink sink;
  EXPECT_FALSE(UnpackPayload(R"({"data":"Zmlyc3Q=","filename":7})", &sink).ok());
}

// The relay's default limit is derived, not measured: this seals the records it was derived
// for. A name of the longest length, every byte taking the longest escape, under the largest
// file must fit exactly; any other legal name fits with room to spare.
TEST(PayloadTest, TheLargestLegalRecordSealsWithinTheDefaultRelayLimit) {
  using protocol::kMaxNameLength;
  const std::string data(protocol::kMaxFileSize, '\xff');
  const std::string key(32, 'k');
  std::string line_separators;
  while (line_separators.size() + 3 <= kMaxNameLength) line_separators += "\xe2\x80\xa8";
  struct Case {
    std::string name;
    bool worst;
  };
  const Case cases[] = {
      {std::string(kMaxNameLength, '\x01'), true},  // \u0001 each
      {std::string(kMaxNameLength, '\xff'), true},  // \ufffd each
      {std::string(kMaxNameLength, '<'), true},     // \u003c each
      {std::string(kMaxNameLength, '"'), false},    // \" each
      {line_separators, false},                     // \u2028 per three bytes
      {std::string(kMaxNameLength, 'a'), false},
  };
  for (const Case& c : cases) {
    std::string record = PackPayload(c.name, data);
    EXPECT_LE(record.size(), protocol::kMaxRecordSize);
    Result<std::string> sealed = crypto::Seal(std::move(record), key);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    const size_t envelope = base64::EncodedLength(sealed->size());
    EXPECT_LE(envelope, protocol::kMaxEnvelopeSize);
    if (c.worst) {
      EXPECT_EQ(protocol::kMaxEnvelopeSize, envelope);
    }
  }
}

}  // namespace
}  // namespace tavrin::client
