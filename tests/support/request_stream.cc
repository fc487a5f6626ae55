/*
 * Keeps uploads running on one relay and downloads on another while something changes, and scores
 * the results in a shared Tally. Each Stream thread has its own queue of items, but both write to
 * the Tally under its mutex and watch one stop flag. RaceDownloads stands apart: it sets twenty
 * downloads of one item against each other and counts the outcomes.
 */
#include "support/request_stream.h"

#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/raw_http.h"

namespace tavrin::testing {
std::string Body(size_t size, int seed) {
  std::string body(size, 'c');
  // Marks every 97th byte by position and seed, so shifted or swapped content shows: with seed 0,
  // byte 97 is 'a' + 19 = 't'. Seeds 26 apart give the same body.
  for (size_t i = 0; i < size; i += 97) body[i] = static_cast<char>('a' + (i + seed) % 26);
  return body;
}

size_t Tally::Acknowledged() {
  std::lock_guard lock(mutex);
  return stored.size();
}

size_t Tally::Delivered() {
  std::lock_guard lock(mutex);
  return delivered.size();
}

int Tally::Unexpected() {
  std::lock_guard lock(mutex);
  int count = 0;
  for (auto [status, times] : statuses) {
    // Adds up occurrences, not distinct codes. Status 0, a reply that could not be read, counts as
    // unexpected too.
    if (status != 200 && status != 404 && status != 503) count += times;
  }
  return count;
}

void Stream(uint16_t up, uint16_t down, size_t size, int seed, const std::atomic<bool>& stop,
            Tally& tally) {
  std::deque<std::pair<std::string, std::string>> waiting;  // ID, body
  // After stop no more is uploaded, but the loop runs on until the queue is empty, so it ends only
  // once the downloads stop answering 503.
  for (int n = 0; !stop.load() || !waiting.empty(); ++n) {
    if (!stop.load()) {
      std::string body = Body(size, seed + n);
      HttpReply uploaded = Exchange(up, "POST", "/upload", body);
      // Locked only after the exchange, so a slow request does not hold up the other thread.
      std::lock_guard lock(tally.mutex);
      ++tally.statuses[uploaded.status];
      if (uploaded.status == 200) {
        tally.stored[uploaded.body] = body;
        waiting.emplace_back(uploaded.body, body);
      }
    }
    if (waiting.empty()) continue;
    auto [id, body] = std::move(waiting.front());
    waiting.pop_front();
    HttpReply fetched = Exchange(down, "GET", "/download/" + id);
    std::lock_guard lock(tally.mutex);
    ++tally.statuses[fetched.status];
    // Only a 503 puts the item back in the queue; after any other status it is not asked for
    // again.
    if (fetched.status == 503) waiting.emplace_back(id, body);
    // One sum tells the cases apart: 1 is a single intact delivery, 2 is two of them, and 1000 or
    // more means that a body came back altered.
    if (fetched.status == 200) tally.delivered[id] += fetched.body == body ? 1 : 1000;
  }
}

bool StreamThroughChange(uint16_t a, uint16_t b, const std::function<void()>& change,
                         const std::function<bool()>& settled, Tally& tally) {
  std::atomic<bool> stop{false};
  // The streams run in opposite directions, so both relays take uploads and serve downloads, one
  // with 1 KiB items and the other with 1 MiB items.
  std::thread one([&] { Stream(a, b, 1024, 0, stop, tally); });
  std::thread two([&] { Stream(b, a, 1 << 20, 50, stop, tally); });
  bool waited = Eventually([&] { return tally.Acknowledged() > 4; });
  if (waited) {
    change();
    waited = Eventually(settled);
    // Taken after things have settled, so that the more than 10 further items must all have been
    // delivered since then.
    const size_t before = tally.Delivered();
    waited = waited && Eventually([&] { return tally.Delivered() > before + 10; });
  }
  // Reached on a timeout as well: the threads use this function's locals, and destroying a thread
  // that is not joined ends the program.
  stop = true;
  one.join();
  two.join();
  return waited;
}

Race RaceDownloads(uint16_t a, uint16_t b, const std::string& id, const std::string& body) {
  std::atomic<int> delivered{0}, missing{0}, other{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> racers;
  for (int i = 0; i < 20; ++i) {
    racers.emplace_back([&, i] {
      // Connecting and building the request come before the wait, so that only the sending is left
      // when go is set. Even numbers use a and odd ones b, ten each.
      RawConnection connection(i % 2 == 0 ? a : b);
      std::string request = BuildRequest("GET", "/download/" + id);
      while (!go.load()) std::this_thread::yield();
      connection.Send(request);
      HttpReply reply = connection.ReadReply();
      if (reply.status == 200 && reply.body == body) {
        ++delivered;
      } else if (reply.status == 404) {
        ++missing;
      } else {
        // Takes in altered bodies and failed reads, so the three counts add up to 20.
        ++other;
      }
    });
  }
  go = true;
  for (auto& racer : racers) racer.join();
  return {delivered.load(), missing.load(), other.load()};
}

}  // namespace tavrin::testing
