/*
 * Starts a child with fork and execve and serves its standard streams from three threads: two
 * readers append to a shared, mutex-guarded buffer, and one writer feeds standard input. Callers
 * can watch the buffer grow while the child runs. Both ways of waiting end in Collect, which joins
 * the threads and stores the result in exit_; once that is set, later waits return the stored copy
 * and signals are no longer sent.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tavrin::testing {

// Held by shared_ptr and copied into the reader threads, so the buffers live as long as any of
// them. The condition variable is notified on new data and on end of stream.
struct Subprocess::Capture {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;
  bool out_closed = false, err_closed = false;
};

namespace {

void Die(const char* what) {
  std::fprintf(stderr, "subprocess: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Removals come before additions, so a name in both unset_env and env ends up set to the value
// from env. Entries split at the first '=': "A=b=c" gives the name "A" and the value "b=c".
std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

// Builds the null-terminated array execve expects. The pointers borrow from strings, which must
// stay alive and unmodified while they are used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Subprocess::Subprocess(std::vector<std::string> argv, ProcessOptions options)
    : capture_(std::make_shared<Capture>()) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0) {
    Die("pipe");
  }
  // Everything that allocates is prepared before fork. The child of a multithreaded process may
  // inherit a heap lock held by a thread that does not exist in it, so allocating there could
  // hang.
  std::vector<std::string> env = BuildEnvironment(options);
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> env_pointers = Pointers(env);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const std::optional<uint64_t> file_size_limit = options.file_size_limit;
  const char* stdout_path = options.stdout_path.empty() ? nullptr : options.stdout_path.c_str();
  int terminal = -1;
  if (options.stdin_terminal) {
    int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) Die("openpt");
    terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) Die("open terminal");
    terminal_controller_ = controller;
  }

  pid_ = fork();
  if (pid_ < 0) Die("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    dup2(terminal >= 0 ? terminal : in_pipe[0], STDIN_FILENO);
    // With a file as standard output, the child keeps no copy of the pipe's write end past execve.
    // The out reader then meets end of stream and the captured output stays empty.
    if (stdout_path != nullptr) {
      int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(126);
      dup2(out, STDOUT_FILENO);
      close(out);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    // dup2 leaves close-on-exec unset on the copy, so streams 0 to 2 survive execve while the
    // original pipe ends, opened with O_CLOEXEC, do not.
    dup2(err_pipe[1], STDERR_FILENO);
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    if (file_size_limit) {
      const rlimit limit{*file_size_limit, *file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_IGN);  // an ignored disposition survives execve
    }
    execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
    // Reached only when execve fails; a test then sees status 127, or 126 when the setup before it
    // failed.
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or the readers would never see end of
  // stream and Collect would block in join.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (terminal >= 0) close(terminal);

  auto reader = [capture = capture_](int fd, bool is_err) {
    char buffer[65536];
    for (;;) {
      // The read happens outside the lock, so a silent child does not block callers that look at
      // the output so far.
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(capture->mutex);
      if (n <= 0) {
        (is_err ? capture->err_closed : capture->out_closed) = true;
        capture->changed.notify_all();
        break;
      }
      (is_err ? capture->err : capture->out).append(buffer, static_cast<size_t>(n));
      capture->changed.notify_all();
    }
    close(fd);
  };
  out_reader_ = std::thread(reader, out_pipe[0], false);
  err_reader_ = std::thread(reader, err_pipe[0], true);
  in_writer_ = std::thread([fd = in_pipe[1], data = std::move(options.stdin_data)] {
    // A child may exit without reading its input. With SIGPIPE ignored, write then fails with
    // EPIPE and the loop ends, instead of the signal killing the test process.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
}

Subprocess::~Subprocess() {
  // Wait also joins the threads; destroying a std::thread that is still joinable would terminate
  // the program.
  if (!exit_) {
    Signal(SIGKILL);
    Wait();
  }
  if (terminal_controller_ >= 0) close(terminal_controller_);
}

void Subprocess::Signal(int signal_number) {
  // Once the child has been reaped its pid may belong to another process, so nothing is sent after
  // exit_ is set.
  if (!exit_) kill(pid_, signal_number);
}

bool Subprocess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout,
                               bool from_stderr) {
  std::unique_lock lock(capture_->mutex);
  // End of stream also ends the wait, so a child that dies early does not cost the whole timeout.
  // The second search then tells a match from a mere close.
  return capture_->changed.wait_for(lock, timeout, [&] {
    const std::string& text = from_stderr ? capture_->err : capture_->out;
    bool closed = from_stderr ? capture_->err_closed : capture_->out_closed;
    return text.find(needle) != std::string::npos || closed;
  }) && (from_stderr ? capture_->err : capture_->out).find(needle) != std::string::npos;
}

std::string Subprocess::OutSoFar() {
  std::lock_guard lock(capture_->mutex);
  return capture_->out;
}

std::string Subprocess::ErrSoFar() {
  std::lock_guard lock(capture_->mutex);
  return capture_->err;
}

ProcessExit Subprocess::Wait() {
  if (exit_) return *exit_;
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return Collect(wait_status);
}

std::optional<ProcessExit> Subprocess::WaitFor(std::chrono::milliseconds timeout) {
  if (exit_) return *exit_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait_status = 0;
    pid_t done = waitpid(pid_, &wait_status, WNOHANG);
    if (done == pid_) return Collect(wait_status);
    if (done < 0 && errno != EINTR) return Wait();  // not waitable this way: wait it out
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Finishes the capture of a child that has ended with wait_status.
ProcessExit Subprocess::Collect(int wait_status) {
  // The readers finish only at end of stream, so joining them first makes the copied output
  // complete.
  out_reader_.join();
  err_reader_.join();
  in_writer_.join();
  ProcessExit result;
  // Follows the shell convention: a child killed by SIGKILL (9) reports 128 + 9 = 137.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  std::lock_guard lock(capture_->mutex);
  result.out = capture_->out;
  result.err = capture_->err;
  exit_ = result;
  return result;
}

std::string TavrinBinary() { return TAVRIN_BINARY; }

ProcessExit RunTavrin(const std::vector<std::string>& args, ProcessOptions options) {
  std::vector<std::string> argv{TavrinBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  Subprocess process(std::move(argv), std::move(options));
  return process.Wait();
}

}  // namespace tavrin::testing
