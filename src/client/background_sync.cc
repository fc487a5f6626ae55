#include "client/background_sync.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tavrin::client {

void BackgroundSync::Nudge() {
  if (stopped_) return;
  if (!thread_) {
    try {
      thread_ = std::make_unique<BatchThread<Ask>>(
          [this](std::vector<Ask>&) {
            const int error = fdatasync(fd_) == 0 ? 0 : errno;
            if (error_ == 0) error_ = error;
          },
          /*max_pending=*/1);
    } catch (const std::system_error&) {
      // No thread: the final sync does all the work, as it would have without this.
      stopped_ = true;
      return;
    }
  }
  // One ask waiting is enough: the sync it starts covers everything written before it.
  Ask ask;
  (void)thread_->Add(ask);
}

int BackgroundSync::Stop() {
  stopped_ = true;
  thread_.reset();  // runs the sync still asked for, then joins
  return error_;
}

}  // namespace tavrin::client
