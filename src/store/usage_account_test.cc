/*
 * Replays scripted calls on a UsageAccount and compares each answer with the refusal text
 * expected, empty meaning admitted. Tell turns one Step into one call. The table-driven test gives
 * each Story its own account, whose disk figures come from a callback that returns the story's
 * fixed Disk. Steps in a story share that account, so their order matters: what an earlier step
 * took or gave back decides a later answer. The other tests cover items counted at the start, how
 * often the callback runs, and a callback without figures.
 */
#include "store/usage_account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::store {
namespace {

// One step of a story told to an account, and what it must answer.
struct Step {
  // The first four kinds ask for admission and have an answer. The last three only report what
  // happened, so their steps expect an empty refusal.
  enum Kind { kUpload, kUploadOfLength, kBytes, kWhole, kRelease, kPublish, kRemove } kind;
  // Not read for kUpload, which passes no length at all.
  uint64_t bytes;
  std::string refusal;  // empty: admitted (or no answer to give)
};

struct Story {
  const char* what;
  UsageAccount::Limits limits;
  UsageAccount::Disk disk;
  std::vector<Step> steps;
};

// Kinds that only report leave answer as a default Status, which the stories expect to read as
// admitted.
std::string Tell(UsageAccount& account, const Step& step) {
  Status answer;
  switch (step.kind) {
    case Step::kUpload:
      answer = account.AdmitUpload(std::nullopt);
      break;
    case Step::kUploadOfLength:
      answer = account.AdmitUpload(step.bytes);
      break;
    case Step::kBytes:
      answer = account.AdmitBytes(step.bytes);
      break;
    case Step::kWhole:
      answer = account.AdmitWhole(step.bytes);
      break;
    case Step::kRelease:
      account.Released(step.bytes);
      break;
    case Step::kPublish:
      account.Published(step.bytes);
      break;
    case Step::kRemove:
      account.Removed(step.bytes);
      break;
  }
  // Reducing the answer to text lets one EXPECT_EQ check both admission and the exact limit that
  // refused.
  return answer.ok() ? "" : answer.message();
}

TEST(UsageAccountTest, AdmitsWhatFitsEveryLimitAndGivesBackWhatLeaves) {
  // The stories on this disk set no reserve, so only max_items and max_total_bytes can refuse
  // there.
  constexpr UsageAccount::Disk kRoomy{.size = 1000, .free = 1000, .free_inodes = 0};
  const std::string kItems = "over max_items", kTotal = "over max_total_bytes",
                    kReserve = "under the free-space reserve",
                    kInodes = "under the free-inode reserve";
  // In the first reserve story 50 percent of 1000 is 500 and the byte figure is 100, so 100 of the
  // 150 free must stay: 50 bytes pass, 51 do not. Disk figures stay fixed through a story, so
  // bytes admitted earlier do not shrink the 150. For inodes, 50 percent of 100 is 50 and the
  // count is 10, so 10 free refuses a new item and 11 admits it.
  const Story stories[] = {
      {"no limits",
       {},
       {.size = 100, .free = 0},
       {{Step::kUpload, 0, ""}, {Step::kBytes, 1 << 30, ""}, {Step::kUpload, 0, ""}}},
      {"items: uploads under way count, released ones do not",
       {.max_items = 2},
       kRoomy,
       {{Step::kUpload, 0, ""},
        {Step::kUpload, 0, ""},
        {Step::kUpload, 0, kItems},
        {Step::kRelease, 0, ""},
        {Step::kUpload, 0, ""}}},
      {"items: stored ones count until removed",
       {.max_items = 1},
       kRoomy,
       {{Step::kUpload, 0, ""},
        {Step::kPublish, 5, ""},
        {Step::kUpload, 0, kItems},
        {Step::kRemove, 5, ""},
        {Step::kUpload, 0, ""}}},
      {"total: bytes received and stored count, up to the cap exactly",
       {.max_total_bytes = 10},
       kRoomy,
       {{Step::kUpload, 0, ""},
        {Step::kBytes, 6, ""},
        {Step::kPublish, 6, ""},
        {Step::kUpload, 0, ""},
        {Step::kBytes, 4, ""},
        {Step::kBytes, 1, kTotal},
        {Step::kRelease, 4, ""},
        {Step::kUpload, 0, ""},
        {Step::kBytes, 4, ""}}},
      {"whole: the item and its bytes are admitted together, or neither",
       {.max_total_bytes = 10, .max_items = 2},
       kRoomy,
       {{Step::kWhole, 6, ""},
        {Step::kWhole, 5, kTotal},
        {Step::kWhole, 4, ""},
        {Step::kWhole, 0, kItems},
        {Step::kRelease, 4, ""},
        {Step::kBytes, 4, ""},
        {Step::kBytes, 1, kTotal}}},
      {"total: an announced length over the cap is refused and holds no item",
       {.max_total_bytes = 10, .max_items = 1},
       kRoomy,
       {{Step::kUploadOfLength, 11, kTotal}, {Step::kUploadOfLength, 10, ""}}},
      {"reserve: the smaller of the percentage and the bytes",
       {.min_free_percent = 50, .min_free_bytes = 100},
       {.size = 1000, .free = 150},
       {{Step::kUpload, 0, ""},
        {Step::kBytes, 50, ""},
        {Step::kBytes, 51, kReserve},
        {Step::kUploadOfLength, 51, kReserve},
        {Step::kUploadOfLength, 50, ""},
        {Step::kWhole, 51, kReserve},
        {Step::kWhole, 50, ""}}},
      {"reserve: a percentage alone",
       {.min_free_percent = 10, .min_free_bytes = UINT64_MAX},
       {.size = 1000, .free = 150},
       {{Step::kUploadOfLength, 50, ""}, {Step::kUploadOfLength, 51, kReserve}}},
      {"inodes: a new item leaves the smaller of the percentage and the count free",
       {.min_free_percent = 50, .min_free_inodes = 10},
       {.size = 1000, .free = 1000, .inodes = 100, .free_inodes = 10},
       {{Step::kUpload, 0, kInodes},
        {Step::kUploadOfLength, 1, kInodes},
        {Step::kWhole, 1, kInodes}}},
      {"inodes: one over the reserve is room for one more item",
       {.min_free_percent = 50, .min_free_inodes = 10},
       {.size = 1000, .free = 1000, .inodes = 100, .free_inodes = 11},
       {{Step::kUpload, 0, ""}, {Step::kBytes, 10, ""}}},
      {"inodes: a percentage alone",
       {.min_free_percent = 5, .min_free_inodes = UINT64_MAX},
       {.size = 1000, .free = 1000, .inodes = 100, .free_inodes = 5},
       {{Step::kUpload, 0, kInodes}}},
      {"inodes: a file system without a fixed number refuses nothing for them",
       {.min_free_percent = 5, .min_free_inodes = 10},
       {.size = 1000, .free = 1000, .inodes = 0, .free_inodes = 0},
       {{Step::kUpload, 0, ""}}},
  };
  for (const Story& story : stories) {
    // A new account for each story keeps counts from carrying over. The callback's reference to
    // story holds because the account ends with the iteration.
    UsageAccount account(story.limits, [&story] { return story.disk; });
    for (size_t i = 0; i < story.steps.size(); ++i) {
      EXPECT_EQ(story.steps[i].refusal, Tell(account, story.steps[i]))
          << story.what << ", step " << i;
    }
  }
}

TEST(UsageAccountTest, CountsWhatItFoundAndNeverGoesBelowNothing) {
  // With no disk figures and no reserve, the item cap is the only limit that can refuse.
  UsageAccount account({.max_items = 2}, [] { return std::nullopt; });
  account.Counted(7);
  account.Counted(3);
  // The two items counted above already fill max_items.
  EXPECT_EQ("over max_items", Tell(account, {Step::kUpload, 0, ""}));
  account.Removed(3);
  EXPECT_EQ(7u, account.stored_bytes());
  // One item of 7 bytes is left, so the first call takes away more bytes than are stored and the
  // second finds no item either. Both unsigned counts must stop at 0 and not wrap.
  account.Removed(100);
  account.Removed(100);
  EXPECT_EQ(0u, account.stored_bytes());
  EXPECT_EQ(0u, account.stored_items());
}

// The figures cost a system call on every upload's path: one read serves both reserves.
TEST(UsageAccountTest, EachAdmissionReadsTheDiskAtMostOnce) {
  int reads = 0;
  // Byte and inode reserves are both set, so an admission has a reason to look at both figures.
  // One percent of 100 is 1, which leaves ample room for the 5 bytes asked for below.
  UsageAccount account(
      {.min_free_percent = 1, .min_free_bytes = 1, .min_free_inodes = 1}, [&reads] {
        ++reads;
        return UsageAccount::Disk{.size = 100, .free = 100, .inodes = 100, .free_inodes = 100};
      });
  for (const Step& step : {Step{Step::kUpload, 0, ""}, Step{Step::kUploadOfLength, 5, ""},
                           Step{Step::kBytes, 5, ""}, Step{Step::kWhole, 5, ""}}) {
    // Starting again from 0 makes the count belong to a single admission.
    reads = 0;
    EXPECT_EQ("", Tell(account, step));
    EXPECT_EQ(1, reads) << "step kind " << step.kind;
  }
  reads = 0;
  EXPECT_TRUE(account.AdmitBytes(0).ok());
  EXPECT_EQ(0, reads) << "no bytes, nothing to check";
}

TEST(UsageAccountTest, UnreadableDiskFiguresRefuseNothing) {
  // The reserve of 1000 bytes is set but cannot be compared with anything, so even 1,048,576 bytes
  // are admitted.
  UsageAccount account({.min_free_bytes = 1000}, [] { return std::nullopt; });
  EXPECT_TRUE(account.AdmitUpload(1 << 20).ok());
  EXPECT_TRUE(account.AdmitBytes(1 << 20).ok());
}

}  // namespace
}  // namespace tavrin::store
