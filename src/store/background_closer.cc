#include "store/background_closer.h"

#include <vector>

namespace tavrin::store {

BackgroundCloser::BackgroundCloser(size_t max_pending)
    : thread_(
          [](std::vector<UniqueFd>& batch) {
            for (UniqueFd& fd : batch) fd.Reset();
          },
          max_pending) {}

void BackgroundCloser::Close(UniqueFd fd) {
  if (!fd.valid()) return;
  thread_.Add(fd);
  // A descriptor that found the queue full is still owned here and closes on return.
}

}  // namespace tavrin::store
