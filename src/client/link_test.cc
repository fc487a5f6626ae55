#include "client/link.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace tavrin::client {
namespace {

constexpr char kId[] = "5f0c1a2b-0c4d-4e5f-8a9b-0c1d2e3f4a5b";
// The closing "=" makes the round trip also show that a value may hold the character that
// separates it from its name.
constexpr char kKey[] = "q3Jx_-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

TEST(LinkTest, ALinkComesApartIntoWhatItWasMadeOf) {
  // The bases cover a port, an IPv6 host in brackets and a path. None ends in "/", since ParseLink
  // drops trailing slashes and the comparison would fail.
  for (const char* base : {"http://localhost:8080", "https://drop.example.org", "http://[::1]:9000",
                           "https://drop.example.org/tavrin"}) {
    Result<LinkParts> parts = ParseLink(BrowserLink(base, kId, kKey));
    ASSERT_TRUE(parts.ok()) << base << ": " << parts.error();
    EXPECT_EQ(base, parts->server_url);
    EXPECT_EQ(kId, parts->id);
    EXPECT_EQ(kKey, parts->key_text);
  }
}

TEST(LinkTest, AcceptsTheFormsPeopleAndMessengersPassOn) {
  const std::string id = kId;
  struct Case {
    std::string link, server_url, key;
  } cases[] = {
      {"  http://h:1/#id=" + id + "&key=k=\r\n", "http://h:1", "k="},
      {"HTTPS://h/#key=k%3D&id=" + id, "https://h", "k="},
      {"http://h/?x=1#id=" + id + "&key=k&extra=1", "http://h", "k"},
      {"http://h#id=" + id + "&key=k", "http://h", "k"},
      {"https://h/drop/#id=" + id + "&key=k", "https://h/drop", "k"},
      {"https://h/a/b//?x=1#id=" + id + "&key=k", "https://h/a/b", "k"},
  };
  // The cases change one thing or two at a time: surrounding whitespace, an upper-case scheme, the
  // key before the ID with "%3D" decoded to "=", a query and an extra field that are dropped, no
  // "/" before the "#", and a base path losing its trailing slashes.
  for (const Case& c : cases) {
    Result<LinkParts> parts = ParseLink(c.link);
    ASSERT_TRUE(parts.ok()) << c.link << ": " << parts.error();
    EXPECT_EQ(c.server_url, parts->server_url) << c.link;
    EXPECT_EQ(c.key, parts->key_text) << c.link;
    EXPECT_EQ(id, parts->id) << c.link;
  }
}

// The link takes the same IDs as -id and send's reply: any a relay may hand out that is safe
// to paste, not only the form this relay mints.
TEST(LinkTest, TakesEveryIdThatGetTakes) {
  for (const std::string& id :
       {std::string("a"), std::string("Item_2024.x~y"), std::string(128, 'F')}) {
    Result<LinkParts> parts = ParseLink("http://h/#id=" + id + "&key=k");
    ASSERT_TRUE(parts.ok()) << id << ": " << parts.error();
    EXPECT_EQ(id, parts->id);
  }
  // 128 characters passed above, so this pins the longest ID at exactly 128.
  EXPECT_FALSE(ParseLink("http://h/#id=" + std::string(129, 'F') + "&key=k").ok());
}

TEST(LinkTest, RefusesWhatIsNoLinkToADrop) {
  const std::string id = kId;
  struct Case {
    std::string link, message;
  } cases[] = {
      {"", "the link is empty"},
      {"ftp://h/#id=" + id + "&key=k", "the link must begin with http:// or https://"},
      {"h/#id=" + id + "&key=k", "the link must begin with http:// or https://"},
      {"http:///#id=" + id + "&key=k", "the link must name the relay's host (and no user name)"},
      {"http://u@h/#id=" + id + "&key=k", "the link must name the relay's host (and no user name)"},
      {"http://h/", "the link needs both an ID and a key after its \"#\""},
      {"http://h/#id=" + id, "the link needs both an ID and a key after its \"#\""},
      {"http://h/#key=k", "the link needs both an ID and a key after its \"#\""},
      {"http://h/#id=../../x&key=k", "the link's ID is not an item ID"},
      {"http://h/#id=" + id + "/..&key=k", "the link's ID is not an item ID"},
      {"http://h/#id=" + id + "&key=%zz", "the link's key has a broken % escape"},
      {"http://h/#id=" + id + "&key=k%1b%5b2J",
       "the link's key holds spaces or control characters"},
      {"http://h/#id=" + id + "&key=k%20", "the link's key holds spaces or control characters"},
      {"http://h/#id=" + id + "&key=k\x1b[2J", "the link holds spaces or control characters"},
      {"http://h/ #id=" + id + "&key=k", "the link holds spaces or control characters"},
  };
  // A raw escape byte fails the check of the whole link, while "%1b" passes that and fails only
  // once the key is decoded, hence the two different messages for the same character.
  for (const Case& c : cases) {
    Result<LinkParts> parts = ParseLink(c.link);
    ASSERT_FALSE(parts.ok()) << c.link;
    EXPECT_EQ(c.message, parts.error()) << c.link;
  }
}

// A descriptor that reads `text` and then ends.
int InputOf(const std::string& text) {
  // A memory file rather than a pipe: the largest input is 1 MiB, and writing that to a pipe
  // nobody reads yet would block.
  int fd = memfd_create("link", MFD_CLOEXEC);
  // Writing leaves the offset at the end of the file, so without the seek back to 0 the reader
  // would find no input.
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "memfd";
  }
  return fd;
}

TEST(LinkTest, ReadsOneBoundedLine) {
  struct Case {
    std::string input;
    bool ok;
    std::string line;
  } cases[] = {
      {"http://h/#x\nsecond line", true, "http://h/#x"},
      {"no line feed", true, "no line feed"},
      {std::string(kMaxLinkLength, 'a') + "\n", true, std::string(kMaxLinkLength, 'a')},
      {std::string(kMaxLinkLength + 1, 'a'), false, ""},
      {std::string(1 << 20, 'a'), false, ""},
  };
  // 4096 bytes pass because the line feed is not counted; the 4097th byte is refused whether or
  // not a line feed would follow.
  for (const Case& c : cases) {
    int in = InputOf(c.input);
    Result<crypto::SecretBytes> line = ReadLink(in);
    close(in);
    // Only the start of the input is printed, as one case is 1 MiB long.
    ASSERT_EQ(c.ok, line.ok()) << c.input.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(c.line, line->view());
    } else {
      EXPECT_EQ("read link: line too long", line.error());
    }
  }
}

}  // namespace
}  // namespace tavrin::client
