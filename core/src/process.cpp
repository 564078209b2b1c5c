/*
 * Starts child processes with posix_spawn and gathers their output and exit status. spawn first
 * prepares arguments, environment, pipes and descriptor copies, then makes the child in one call
 * and returns a Child that owns the pid and the read ends of its pipes. run builds on spawn and
 * reads both pipes to their end before it waits; LineReader and Drain consume a Pipe in other
 * ways, by line or on a thread of their own. A Child dropped before its status is known is killed
 * and reaped. Failures travel as OsError values built from error numbers.
 */
#include "corvalen/process.hpp"

#include "corvalen/io_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace corvalen::process {

namespace {

// The system's description of an error number, then " (os error N)".
OsError last_os_error() {
  // Must come straight after the failed call, before another library call can change errno.
  return OsError::from_code(errno);
}

// Both ends close-on-exec, so no other child inherits them, and numbered 3 or above, so that
// putting one end in place of a standard stream in the child never overwrites another end.
Result<std::pair<Fd, Fd>> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    return std::unexpected(last_os_error());
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  for (Fd* end : {&read_end, &write_end}) {
    // If our own standard input is closed, pipe2 may hand out 0 for the read end; F_DUPFD_CLOEXEC
    // then picks the lowest free number from 3 up.
    if (end->get() < 3) {
      const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) {
        return std::unexpected(last_os_error());
      }
      end->reset(moved);
    }
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

// C strings end at the first NUL, so a text that holds one would reach the child cut short.
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

OsError invalid_argument() {
  return OsError::from_code(EINVAL);
}

// The child's "NAME=value" entries: ours with the command's changes, the last change of a name
// winning; nothing when it has no changes and simply inherits ours.
Result<std::optional<std::vector<std::string>>> child_environment(const Command& command) {
  if (command.environment.empty()) {
    return std::nullopt;
  }
  // A name with "=" in it would be split at the wrong place by whoever reads the entry
  // "NAME=value".
  for (const auto& [name, value] : command.environment) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) ||
        (value && holds_nul(*value))) {
      return std::unexpected(invalid_argument());
    }
  }
  const auto changed = [&command](std::string_view name) {
    return std::any_of(command.environment.begin(), command.environment.end(),
                       [name](const auto& change) { return change.first == name; });
  };
  std::vector<std::string> variables;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // For "PATH=/bin" the name compared is "PATH"; an entry without "=" is compared whole, since
    // find then gives npos.
    if (!changed(text.substr(0, text.find('=')))) {
      variables.emplace_back(text);
    }
  }
  for (auto change = command.environment.begin(); change != command.environment.end(); ++change) {
    const bool changed_later =
        std::any_of(std::next(change), command.environment.end(),
                    [&](const auto& later) { return later.first == change->first; });
    // With the changes X=1 and then X without a value, the first is skipped as overridden and the
    // second adds nothing. Our own X was left out above, so the child has none.
    if (change->second && !changed_later) {
      variables.push_back(change->first + "=" + *change->second);
    }
  }
  return variables;
}

// posix_spawn's attribute and file-action objects, destroyed when they go.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  // A copy would destroy the same posix_spawn objects a second time.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) {
      ::posix_spawn_file_actions_destroy(&actions);
    }
    if (attributes_ready) {
      ::posix_spawnattr_destroy(&attributes);
    }
  }

  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  // Set only once the matching init call has succeeded, because destroying an object that was
  // never initialised is undefined.
  bool actions_ready = false;
  bool attributes_ready = false;
};

// 0 or the error number, as the posix_spawn family answers.
int connect_output(posix_spawn_file_actions_t* actions, Output mode, int target,
                   const std::optional<std::pair<Fd, Fd>>& pipe) {
  switch (mode) {
    case Output::Null:
      return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    case Output::Pipe:
      return ::posix_spawn_file_actions_adddup2(actions, pipe->second.get(), target);
    case Output::Inherit:
      return 0;
  }
  return EINVAL;
}

// sigabbrev_np leaves out the "SIG" and answers null for a number it does not know: 9 gives
// "SIGKILL", an unknown number the empty string.
std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation == nullptr ? std::string() : fmt::format("SIG{}", abbreviation);
}

}  // namespace

// The path by which a child can open the descriptor at `index` of command.handed. It relies on
// spawn putting that one at 3 + index, so index 0 is /proc/self/fd/3.
std::string handed_path(std::size_t index) {
  return fmt::format("/proc/self/fd/{}", 3 + index);
}

// Raises the soft limit to the hard one, which takes no privilege. Children started later inherit
// the raised limit; a failure leaves the old one in force.
void allow_all_open_files() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

OsError OsError::from_code(int code) {
  return OsError{code, os_error_message(code)};
}

// ExitStatus

bool ExitStatus::success() const {
  // WEXITSTATUS means something only after WIFEXITED, so a child killed by a signal never counts
  // as a success.
  return WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 0;
}

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(wait_status_)) {
    return WEXITSTATUS(wait_status_);
  }
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(wait_status_)) {
    return WTERMSIG(wait_status_);
  }
  return std::nullopt;
}

// A crash reads, for example, "signal: 11 (SIGSEGV) (core dumped)".
std::string ExitStatus::describe() const {
  if (const auto exit_code = code()) {
    return fmt::format("exit status: {}", *exit_code);
  }
  if (const auto number = signal()) {
    std::string text = fmt::format("signal: {}", *number);
    if (const auto name = signal_name(*number); !name.empty()) {
      text += fmt::format(" ({})", name);
    }
    if (WCOREDUMP(wait_status_)) {
      text += " (core dumped)";
    }
    return text;
  }
  return fmt::format("unrecognised wait status: {} {:#x}", wait_status_, wait_status_);
}

// Pipe

Result<std::size_t> Pipe::read(std::span<char> buffer) {
  while (true) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    // 0 is passed on and means the end of the data to the callers here, so the buffer must not be
    // empty.
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return std::unexpected(last_os_error());
    }
  }
}

// An error part way through drops what was read before it.
Result<std::string> Pipe::read_to_end() {
  std::string all;
  std::array<char, 65536> chunk{};
  while (true) {
    const auto got = read(chunk);
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      return all;
    }
    all.append(chunk.data(), *got);
  }
}

// LineReader

Result<std::optional<std::string>> LineReader::next() {
  // Cuts `length` bytes off the front and drops `skip` more. With "ab\r\ncd" buffered, take(3, 1)
  // returns "ab" and leaves "cd".
  const auto take = [this](std::size_t length, std::size_t skip) {
    std::string line = buffer_.substr(0, length);
    buffer_.erase(0, length + skip);
    // What is left has not been searched yet, so the next search starts at its first byte.
    scanned_ = 0;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  };
  std::array<char, 8192> chunk{};
  while (true) {
    // Starts where the last search stopped, so a long line that arrives in many chunks is not
    // searched again from its beginning.
    if (const auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
      return take(newline, 1);
    }
    scanned_ = buffer_.size();
    // Text after the last newline still counts as a line and is returned once; after that the
    // buffer is empty and each call answers nothing.
    if (ended_) {
      if (buffer_.empty()) {
        return std::nullopt;
      }
      return take(buffer_.size(), 0);
    }
    const auto got = pipe_.read(chunk);
    if (!got) {
      return std::unexpected(got.error());
    }
    if (*got == 0) {
      ended_ = true;
    } else {
      buffer_.append(chunk.data(), *got);
    }
  }
}

// Drain

struct Drain::State {
  Pipe pipe;
  // Written by the thread and read only after it is joined, so it needs no lock.
  std::optional<Result<std::string>> result;
};

Drain::Drain(std::unique_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

Result<Drain> Drain::start(Pipe pipe) {
  // On the heap, so that the thread's pointer to it stays good when the Drain is moved.
  auto state = std::make_unique<State>(State{std::move(pipe), std::nullopt});
  try {
    std::thread thread([shared = state.get()] {
      try {
        shared->result = shared->pipe.read_to_end();
      } catch (const std::bad_alloc&) {
        // An exception that left the thread's function would end the whole process.
        shared->result = std::unexpected(OsError::from_code(ENOMEM));
      }
      shared->pipe.close();
    });
    return Drain(std::move(state), std::move(thread));
  } catch (const std::system_error& e) {
    // std::thread throws this when the system cannot start another thread.
    return std::unexpected(OsError::from_code(e.code().value()));
  }
}

Drain& Drain::operator=(Drain&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread calls std::terminate, and the old thread still uses
    // the old state. The assignment therefore waits until the old pipe has ended.
    if (thread_.joinable()) {
      thread_.join();
    }
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Drain::~Drain() {
  // Blocks until the pipe ends: the thread works on the state, which must outlive it.
  if (thread_.joinable()) {
    thread_.join();
  }
}

// Waits for the thread and hands the result over once; a second call finds no state and answers
// EINVAL.
Result<std::string> Drain::get() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (!state_ || !state_->result) {
    return std::unexpected(invalid_argument());
  }
  auto result = std::move(*state_->result);
  state_.reset();
  return result;
}

// Child

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdout_(std::exchange(other.stdout_, std::nullopt)),
      stderr_(std::exchange(other.stderr_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten, since nothing else
    // could reap it afterwards.
    end();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdout_ = std::exchange(other.stdout_, std::nullopt);
    stderr_ = std::exchange(other.stderr_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  end();
}

void Child::end() noexcept {
  // Once a status is stored the process has been reaped and its number may belong to another, so
  // no signal is sent then.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    // Without this wait the killed child would remain as a zombie; a signal that interrupts it
    // only starts it again.
    while (::waitpid(pid_, &ignored, 0) == -1 && errno == EINTR) {
    }
  }
  pid_ = -1;
  status_.reset();
  stdout_.reset();
  stderr_.reset();
}

// A process can be reaped only once, so the status is stored and later calls return it. The pipes
// are not read here: a child blocked on a full one does not exit, so drain them first, as run
// does.
Result<ExitStatus> Child::wait() {
  if (status_) {
    return *status_;
  }
  if (pid_ <= 0) {
    return std::unexpected(OsError::from_code(ECHILD));
  }
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) == -1) {
    if (errno == EINTR) {
      continue;
    }
    const int code = errno;
    if (code == ECHILD) {
      // Reaped elsewhere: the number may already belong to another process, never kill it.
      pid_ = -1;
    }
    return std::unexpected(OsError::from_code(code));
  }
  status_ = ExitStatus(wait_status);
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) {
    return status_;
  }
  if (pid_ <= 0) {
    return std::unexpected(OsError::from_code(ECHILD));
  }
  int wait_status = 0;
  while (true) {
    const pid_t got = ::waitpid(pid_, &wait_status, WNOHANG);
    // With WNOHANG, 0 means that the child is still running, which is reported as no status and
    // not as an error.
    if (got == 0) {
      return std::nullopt;
    }
    if (got > 0) {
      status_ = ExitStatus(wait_status);
      return status_;
    }
    if (errno != EINTR) {
      const int code = errno;
      if (code == ECHILD) {
        pid_ = -1;
      }
      return std::unexpected(OsError::from_code(code));
    }
  }
}

// Only sends the signal; wait or try_wait must still collect the status. A child whose status is
// already stored is left alone and counts as done.
Result<void> Child::kill() {
  if (status_ || pid_ <= 0) {
    return {};
  }
  if (::kill(pid_, SIGKILL) != 0) {
    return std::unexpected(last_os_error());
  }
  return {};
}

// Spawning

Result<Child> spawn(const Command& command) {
  std::filesystem::path program = command.program;
  // The child changes folder before it executes the program, so a relative path would be looked up
  // in the new folder. It is fixed against ours first.
  if (command.working_folder && program.is_relative() && !program.empty()) {
    std::error_code error;
    program = std::filesystem::absolute(program, error);
    if (error) {
      return std::unexpected(OsError::from_code(error.value()));
    }
  }

  std::vector<std::string> arguments;
  arguments.reserve(command.args.size() + 1);
  arguments.push_back(program.native());
  arguments.insert(arguments.end(), command.args.begin(), command.args.end());
  for (const auto& argument : arguments) {
    if (holds_nul(argument)) {
      return std::unexpected(invalid_argument());
    }
  }
  // Points into `arguments`, which must not change until posix_spawn has returned; envp below
  // depends on `variables` in the same way.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  auto variables = child_environment(command);
  if (!variables) {
    return std::unexpected(variables.error());
  }
  std::vector<char*> envp;
  char** environment = ::environ;
  if (*variables) {
    for (auto& variable : **variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    environment = envp.data();
  }

  std::optional<std::pair<Fd, Fd>> out_pipe;
  std::optional<std::pair<Fd, Fd>> err_pipe;
  for (auto [mode, pipe] :
       {std::pair{command.output, &out_pipe}, std::pair{command.error, &err_pipe}}) {
    if (mode == Output::Pipe) {
      auto made = make_pipe();
      if (!made) {
        return std::unexpected(made.error());
      }
      pipe->emplace(std::move(*made));
    }
  }

  // Copies numbered above every number the handed descriptors take in the child, so that putting
  // one in place never overwrites another that is still to come; the copies close in the child.
  const int first_unhanded = 3 + static_cast<int>(command.handed.size());
  // With two descriptors to hand over, first_unhanded is 5: the copies are numbered 5 or above and
  // take the places 3 and 4 in the child.
  std::vector<Fd> handed;
  handed.reserve(command.handed.size());
  for (const int fd : command.handed) {
    handed.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, first_unhanded));
    if (!handed.back().valid()) {
      return std::unexpected(last_os_error());
    }
  }

  SpawnSetup setup;
  // The posix_spawn functions return the error number and need not set errno, so last_os_error
  // would not do here.
  if (int error = ::posix_spawn_file_actions_init(&setup.actions); error != 0) {
    return std::unexpected(OsError::from_code(error));
  }
  setup.actions_ready = true;
  if (int error = ::posix_spawnattr_init(&setup.attributes); error != 0) {
    return std::unexpected(OsError::from_code(error));
  }
  setup.attributes_ready = true;

  int error = 0;
  if (command.input == Input::Null) {
    error =
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0) {
    error = connect_output(&setup.actions, command.output, STDOUT_FILENO, out_pipe);
  }
  if (error == 0) {
    error = connect_output(&setup.actions, command.error, STDERR_FILENO, err_pipe);
  }
  // Comes after the standard streams are connected: a pipe end may itself be numbered 3 or 4, and
  // overwriting it in the child does no harm once it has been copied to 1 or 2.
  for (std::size_t i = 0; i < handed.size() && error == 0; ++i) {
    error = ::posix_spawn_file_actions_adddup2(&setup.actions, handed[i].get(),
                                               3 + static_cast<int>(i));
  }
  // Descriptors that someone opened without close-on-exec must not reach the child either.
  if (error == 0) {
    // Must follow the adddup2 actions, which still need the copies that this closes.
    error = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_unhanded);
  }
  if (error == 0 && command.working_folder) {
    if (holds_nul(command.working_folder->native())) {
      return std::unexpected(invalid_argument());
    }
    error = ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_folder->c_str());
  }
  // A handler, an ignored SIGPIPE or a blocked signal of ours is no business of the child's.
  sigset_t no_signals;
  sigset_t all_signals;
  ::sigemptyset(&no_signals);
  ::sigfillset(&all_signals);
  if (error == 0) {
    error = ::posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  }
  if (error == 0) {
    error = ::posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  }
  if (error == 0) {
    // The mask and the default set take effect only with these flags.
    error = ::posix_spawnattr_setflags(&setup.attributes,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (error != 0) {
    return std::unexpected(OsError::from_code(error));
  }

  pid_t pid = -1;
  // Takes the path as it is, with no search through PATH. glibc reports a failed exec here as
  // well, so a missing program is an error of spawn and not an exit status.
  error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                        environment);
  if (error != 0) {
    return std::unexpected(OsError::from_code(error));
  }
  // The write ends close here, so our reads end when the child's output does.
  std::optional<Pipe> out;
  std::optional<Pipe> err;
  if (out_pipe) {
    out.emplace(out_pipe->first.release());
  }
  if (err_pipe) {
    err.emplace(err_pipe->first.release());
  }
  return Child(pid, std::move(out), std::move(err));
}

// Both pipes are polled together: reading one to its end first could hang for good, with the child
// blocked on writing to the other. A stream that is not piped gives an empty text.
Result<Captured> run(const Command& command) {
  auto child = spawn(command);
  if (!child) {
    return std::unexpected(child.error());
  }
  struct Stream {
    std::optional<Pipe> pipe;
    std::string text;
  };
  std::array<Stream, 2> streams{Stream{child->take_stdout(), {}}, Stream{child->take_stderr(), {}}};
  std::array<char, 65536> chunk{};
  while (true) {
    std::array<pollfd, 2> polled{};
    std::array<Stream*, 2> owners{};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (stream.pipe) {
        polled[count] = pollfd{stream.pipe->fd(), POLLIN, 0};
        owners[count] = &stream;
        ++count;
      }
    }
    // Reached when each pipe has ended, which needs every holder of a write end to close it, the
    // child's own children included.
    if (count == 0) {
      break;
    }
    if (::poll(polled.data(), count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_os_error());
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up sets revents without POLLIN; the read below then gives 0 and retires the stream.
      if (polled[i].revents == 0) {
        continue;
      }
      Stream& stream = *owners[i];
      const auto got = stream.pipe->read(chunk);
      if (!got) {
        // Leaving early destroys `child`, which kills and reaps the process.
        return std::unexpected(got.error());
      }
      if (*got == 0) {
        stream.pipe.reset();
      } else {
        stream.text.append(chunk.data(), *got);
      }
    }
  }
  auto status = child->wait();
  if (!status) {
    return std::unexpected(status.error());
  }
  return Captured{*status, std::move(streams[0].text), std::move(streams[1].text)};
}

}  // namespace corvalen::process
