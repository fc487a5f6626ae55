// Runs a program as a child process with its standard streams captured, for black-box tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing {

struct ProcessOptions {
  std::string cwd;                         // empty: the test's own working directory
  std::map<std::string, std::string> env;  // set on top of the test's environment
  std::vector<std::string> unset_env;      // removed from it
  std::string stdin_data;                  // written to standard input, which is then closed
  // When set, the child's limit on the size of files it writes (RLIMIT_FSIZE, in bytes),
  // with SIGXFSZ ignored so that a write past it fails with EFBIG instead of ending the
  // child: a disk that is full for this one process.
  std::optional<uint64_t> file_size_limit;
  // When set, standard output goes to this file (created or truncated) instead of being
  // captured, so that file_size_limit applies to it too.
  std::string stdout_path;
  // Standard input is a terminal nobody types into, in place of stdin_data.
  bool stdin_terminal = false;
};

struct ProcessExit {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // all of standard output
  std::string err;  // all of standard error
};

class Subprocess {
 public:
  // Starts argv[0] (a path) with the given arguments. Aborts the test run if it cannot.
  Subprocess(std::vector<std::string> argv, ProcessOptions options = {});
  ~Subprocess();  // kills the child if it still runs
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  // The controlling side of the terminal given as standard input (stdin_terminal), or -1.
  int terminal_controller() const { return terminal_controller_; }
  void Signal(int signal_number);

  // Waits until the captured stdout (or stderr) contains needle; false after the timeout
  // or when the child ended without writing it.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout,
                     bool from_stderr = false);
  std::string OutSoFar();
  std::string ErrSoFar();

  // Waits for the child to end and returns its status and all of its output.
  ProcessExit Wait();
  // The same, giving up (and leaving the child running) after the timeout.
  std::optional<ProcessExit> WaitFor(std::chrono::milliseconds timeout);

 private:
  ProcessExit Collect(int wait_status);

  struct Capture;
  pid_t pid_ = -1;
  std::shared_ptr<Capture> capture_;
  std::thread out_reader_, err_reader_, in_writer_;
  std::optional<ProcessExit> exit_;
  int terminal_controller_ = -1;  // kept open while the child runs: its terminal stays up
};

// The tavrin binary under test, run to completion.
ProcessExit RunTavrin(const std::vector<std::string>& args, ProcessOptions options = {});

// Path of the tavrin binary under test.
std::string TavrinBinary();

}  // namespace tavrin::testing
