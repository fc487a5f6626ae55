// A way for the owner of long work to ask it to stop early, without the work knowing why
// (a signal, a test): the transport asks between steps.
#pragma once

namespace tavrin::client {

class Cancellation {
 public:
  virtual ~Cancellation() = default;
  // Whether the work should stop as soon as it can. Asked often: it must be cheap.
  virtual bool Requested() const = 0;
};

}  // namespace tavrin::client
