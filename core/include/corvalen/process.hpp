#pragma once

// Child processes. A program runs by the exact path it is given (no search, no shell) with an
// argument vector. Its standard input is /dev/null or inherited; its standard output and error
// are each /dev/null, inherited, or a pipe to us. The child gets no other descriptor of ours than
// those handed to it on purpose, its signal mask is empty and every signal has its default action,
// whatever this process set up for itself. A `Child` that is neither waited for nor detached is
// killed and reaped when it goes.
//
// A pipe that is not read fills up and stops the child, so a caller with both outputs on pipes
// reads both at once: `run` collects them with poll, and a caller that follows one output as it
// arrives drains the other on a thread of its own with `Drain`.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvalen/fd.hpp"

namespace corvalen::process {

// An operating-system failure: its error number and the system's description followed by
// " (os error N)".
struct OsError {
  int code = 0;
  std::string message;

  static OsError from_code(int code);

  friend bool operator==(const OsError&, const OsError&) = default;
};

template <typename T>
using Result = std::expected<T, OsError>;

// Where the child's standard input comes from.
enum class Input { Null, Inherit };
// Where one of the child's standard outputs goes.
enum class Output { Null, Inherit, Pipe };

struct Command {
  // Run as it stands: a path without "/" names a file in the working folder, not a search. It is
  // also the child's first argument.
  std::filesystem::path program;
  std::vector<std::string> args;
  // The child's working folder; ours when not given. A relative `program` is taken from ours.
  std::optional<std::filesystem::path> working_folder;
  // Changes to the environment the child inherits, in order: a value sets the variable, nothing
  // removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  Input input = Input::Null;
  Output output = Output::Pipe;
  Output error = Output::Pipe;
  // Descriptors of ours that the child receives as 3, 4, and so on in this order, so that it can
  // open the very files they are (`handed_path`); ours stay open as they are.
  std::vector<int> handed{};
};

// "/proc/self/fd/N": the path by which a child opens again the descriptor at `index` of
// `Command::handed`, reaching that file whatever its name leads to by now.
std::string handed_path(std::size_t index);

// Raises this process's soft limit of open descriptors to its hard limit, which its children then
// inherit: a child handed one descriptor a file opens each again, so an export of many files
// needs twice as many as it plays.
void allow_all_open_files() noexcept;

// How a child ended, from its wait status.
class ExitStatus {
 public:
  explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}

  // The status as `waitpid` gave it.
  [[nodiscard]] int wait_status() const { return wait_status_; }
  // Exit code 0.
  [[nodiscard]] bool success() const;
  // The exit code, when the child exited.
  [[nodiscard]] std::optional<int> code() const;
  // The signal that ended the child.
  [[nodiscard]] std::optional<int> signal() const;
  // "exit status: 1", or "signal: 9 (SIGKILL)" with " (core dumped)" when it dumped core.
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  int wait_status_;
};

// The reading end of a pipe from a child. Closed when it goes.
class Pipe {
 public:
  explicit Pipe(int fd) noexcept : fd_(fd) {}

  [[nodiscard]] int fd() const { return fd_.get(); }
  // Some bytes, waiting until there are any; 0 at the end.
  Result<std::size_t> read(std::span<char> buffer);
  // Everything up to the end.
  Result<std::string> read_to_end();
  void close() noexcept { fd_.reset(); }

 private:
  Fd fd_;
};

// A pipe read line by line as the child writes.
class LineReader {
 public:
  explicit LineReader(Pipe pipe) : pipe_(std::move(pipe)) {}

  // The next line, split at "\n" and without a final "\r"; a last line that has no "\n" still
  // counts. Nothing at the end of the output.
  Result<std::optional<std::string>> next();
  // Stops reading: a child that writes more then meets a closed pipe.
  void close() noexcept { pipe_.close(); }

 private:
  Pipe pipe_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of `buffer_` known to hold no "\n"
  bool ended_ = false;
};

// A pipe read to its end on a thread of its own. Going without `get` waits for the end too.
class Drain {
 public:
  static Result<Drain> start(Pipe pipe);
  Drain(Drain&&) noexcept = default;
  Drain& operator=(Drain&&) noexcept;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  ~Drain();

  // Waits for the end and gives what was read; once.
  Result<std::string> get();

 private:
  struct State;
  Drain(std::unique_ptr<State> state, std::thread thread);

  std::unique_ptr<State> state_;
  std::thread thread_;
};

class Child;
Result<Child> spawn(const Command& command);

// A running child, or one that ended and was reaped.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps the child unless it was reaped or detached.
  ~Child();

  [[nodiscard]] pid_t id() const { return pid_; }

  // The pipes of outputs set to `Output::Pipe`, each once.
  std::optional<Pipe> take_stdout() { return std::exchange(stdout_, std::nullopt); }
  std::optional<Pipe> take_stderr() { return std::exchange(stderr_, std::nullopt); }

  // Waits for the child to end; once it has, answers the same status again.
  Result<ExitStatus> wait();
  // The status if the child has ended, nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Ends the child with SIGKILL; nothing to do once it was reaped.
  Result<void> kill();
  // Lets the child run on by itself: it is no longer killed, waited for or reaped here. Answers
  // its process id, which `id` no longer gives.
  pid_t detach() noexcept { return std::exchange(pid_, -1); }

 private:
  friend Result<Child> spawn(const Command& command);
  Child(pid_t pid, std::optional<Pipe> out, std::optional<Pipe> err)
      : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}
  void end() noexcept;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  std::optional<Pipe> stdout_;
  std::optional<Pipe> stderr_;
};

// What `run` collected: both outputs (empty for those not on a pipe) and how the child ended.
struct Captured {
  ExitStatus status{0};
  std::string output;
  std::string error;
};

// Starts the child, reads its piped outputs to their ends at the same time and waits for it.
Result<Captured> run(const Command& command);

}  // namespace corvalen::process
