// Where `get` puts a record's data while the item is still arriving: nothing of it counts
// until the envelope's tag has checked and the whole record has been read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/file_io.h"
#include "client/payload.h"

namespace tavrin::client {

// The data held in memory, for standard output (never written to disk) or where no file can
// be made beside the target. Room for the most data any record holds is reserved up front,
// so that it is never copied while it grows (pages never written cost nothing); what was
// written is wiped when it goes.
class HeldData : public DataSink {
 public:
  explicit HeldData(size_t most);
  ~HeldData() override;
  HeldData(const HeldData&) = delete;
  HeldData& operator=(const HeldData&) = delete;

  void Restart() override { bytes_.clear(); }
  void Append(std::string_view bytes) override;
  Status CopyFront(size_t size, std::string& out) override;

  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t touched_ = 0;  // the most bytes ever written, to be wiped
};

// The data written to a file beside its final name. `file` must outlive the sink.
class PendingFileSink : public DataSink {
 public:
  explicit PendingFileSink(PendingFile* file) : file_(file) {}
  void Restart() override { file_->Restart(); }
  void Append(std::string_view bytes) override { file_->Append(bytes); }
  Status CopyFront(size_t size, std::string& out) override { return file_->CopyFront(size, out); }

 private:
  PendingFile* file_;
};

}  // namespace tavrin::client
