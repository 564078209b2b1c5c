/*
 * Starts real child processes, many of them short /bin/sh scripts written into a temporary folder,
 * and checks what comes back. Where only the final result matters, process::run gives the status
 * and both outputs at once; where the child must be handled while it runs, process::spawn gives an
 * object to wait for, kill, read from or detach. Some tests change state that belongs to the whole
 * test process, such as variables, the current folder, the descriptor limit or the SIGPIPE action.
 * They put it back before asserting on the run's result, because a failed ASSERT leaves the test
 * at once.
 */
#include "corvalen/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace corvalen {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class Process : public ::testing::Test {
 protected:
  // An executable /bin/sh script in the temporary folder.
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = temp_.path() / name;
    // The stream is a temporary, so the file is flushed and closed when this statement ends;
    // running a script still open for writing can fail with ETXTBSY. An existing script of the
    // same name is overwritten.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // A new file has no execute permission, and starting it would fail with EACCES.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // The arguments exclude the program itself, which the child sees as its $0.
  static process::Command command(fs::path program, std::vector<std::string> args = {}) {
    process::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    return c;
  }

  // Signal 0 delivers nothing and only tests whether the pid exists. A zombie still exists, so
  // true means the child was reaped, not merely that it ended.
  static bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

  testing::TempFolder temp_;
};

TEST_F(Process, ExitCodesAndSignals) {
  // Each row expects either a code or a signal. In the kill rows $$ is the shell's own pid, so the
  // signal ends the direct child rather than something below it.
  const struct {
    std::string body;
    std::optional<int> code;
    std::optional<int> signal;
    std::string described;
  } cases[] = {
      {"exit 0", 0, std::nullopt, "exit status: 0"},
      {"exit 1", 1, std::nullopt, "exit status: 1"},
      {"exit 255", 255, std::nullopt, "exit status: 255"},
      {"kill -KILL $$", std::nullopt, SIGKILL, "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", std::nullopt, SIGTERM, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto done = process::run(command(script("s", c.body)));
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(done->status.code(), c.code);
    EXPECT_EQ(done->status.signal(), c.signal);
    // An empty optional is unequal to 0, so a child ended by a signal counts as unsuccessful here.
    EXPECT_EQ(done->status.success(), c.code == 0);
    EXPECT_EQ(done->status.describe(), c.described);
  }
}

TEST_F(Process, ArgumentsReachTheChildUnchangedAndBothOutputsAreKept) {
  // printf repeats its format for each argument, so every argument gets a bracketed line of its
  // own. One that was split, dropped or expanded on the way would change the lines: "a b" must
  // stay [a b] and the empty string must show as [].
  const auto program = script("args", R"(printf '[%s]\n' "$0" "$@"; echo "to error" >&2)");
  const auto done =
      process::run(command(program, {"a b", "", "$HOME", "'q'", "*", "-x", "semi;colon"}));
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->output,
            "[" + program.string() + "]\n[a b]\n[]\n[$HOME]\n['q']\n[*]\n[-x]\n[semi;colon]\n");
  EXPECT_EQ(done->error, "to error\n");
  EXPECT_TRUE(done->status.success());
}

// The child fills its error pipe first, then its output: reading one after the other would hang.
TEST_F(Process, LargeOutputsOnBothPipes) {
  // 4 << 20 is 4194304 bytes, far more than a pipe holds by default, so the child blocks until its
  // parent reads.
  constexpr std::size_t size = 4 << 20;
  const auto program = script("big", "head -c " + std::to_string(size) +
                                         " /dev/zero | tr '\\0' e >&2\n"
                                         "head -c " +
                                         std::to_string(size) + " /dev/zero | tr '\\0' o");
  const auto done = process::run(command(program));
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_TRUE(done->status.success());
  EXPECT_EQ(done->output, std::string(size, 'o'));
  EXPECT_EQ(done->error, std::string(size, 'e'));
}

TEST_F(Process, OutputLinesFollowedWhileErrorsAreDrained) {
  const auto program = script("lines",
                              "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                              "printf 'a\\r\\nb\\n\\nlast'\n"
                              "echo done >&2");
  auto child = process::spawn(command(program));
  ASSERT_TRUE(child.has_value()) << child.error().message;
  // The script writes 3000000 bytes of errors before its first output line. The drain must already
  // be reading them when next() is first called, or both sides would wait for each other.
  auto errors = process::Drain::start(*child->take_stderr());
  ASSERT_TRUE(errors.has_value()) << errors.error().message;
  process::LineReader lines(*child->take_stdout());
  std::vector<std::string> seen;
  while (true) {
    auto line = lines.next();
    ASSERT_TRUE(line.has_value()) << line.error().message;
    // The outer value says whether reading worked, the inner one whether there was a line. An
    // empty line is a present, empty string, so it does not end the loop.
    if (!*line) {
      break;
    }
    seen.push_back(**line);
  }
  lines.close();
  const auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_TRUE(status->success());
  // "a\r\n" loses its carriage return too, the blank line is kept, and "last" counts although no
  // newline follows it.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "", "last"}));
  const auto text = errors->get();
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(*text, std::string(3000000, 'e') + "done\n");
}

TEST_F(Process, ChildGetsOnlyItsStandardStreams) {
  // A descriptor of ours without close-on-exec, as a careless library might leave one.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Below 3 the descriptor would take the place of a standard stream, and the listing could not
  // show whether it leaked.
  ASSERT_GE(leaky, 3);
  // The shell lists its own descriptors through ls, a child of its own.
  const auto done = process::run(command("/bin/sh", {"-c", "ls /proc/$$/fd; :"}));
  ::close(leaky);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // $$ names the shell, so the descriptor ls opens to read the folder is not listed. The closing
  // ":" keeps the shell from replacing itself with ls.
  EXPECT_EQ(done->output, "0\n1\n2\n");
}

TEST_F(Process, ChildGetsTheDescriptorsHandedToItInOrder) {
  std::ofstream(temp_.path() / "first") << "first";
  std::ofstream(temp_.path() / "second") << "second";
  const int first = ::open((temp_.path() / "first").c_str(), O_RDONLY | O_CLOEXEC);
  const int second = ::open((temp_.path() / "second").c_str(), O_RDONLY | O_CLOEXEC);
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(first, 3);
  // The next step relies on this order to make the two positions cross.
  ASSERT_GT(second, first);
  // Handed against their own order, so that placing one could overwrite the other.
  auto listing = command(
      "/bin/sh", {"-c", "ls /proc/$$/fd; cat " + process::handed_path(0) + " /proc/self/fd/4"});
  // The entry at index i becomes descriptor 3 + i in the child. If first is 3 and second is 4,
  // second must land on 3 and first on 4, so copying 4 onto 3 straight away would destroy first
  // before it is placed.
  listing.handed = {second, first};
  const auto done = process::run(listing);
  // Ours stay open and where they were.
  EXPECT_EQ(::fcntl(first, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(::fcntl(second, F_GETFD), FD_CLOEXEC);
  for (const int fd : {first, second, leaky}) {
    ::close(fd);
  }
  ASSERT_TRUE(done.has_value()) << done.error().message;
  // The listing ends at 4, so leaky was not passed on, and descriptor 3 reads "second" because it
  // was handed first.
  EXPECT_EQ(done->output, "0\n1\n2\n3\n4\nsecondfirst");

  auto not_open = command("/bin/true");
  // A descriptor that is not open makes spawn itself fail, instead of starting a child that lacks
  // it.
  not_open.handed = {-1};
  const auto refused = process::spawn(not_open);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, EBADF);
}

TEST_F(Process, ChildrenMayOpenAsManyFilesAsTheHardLimitAllows) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Lowers the soft limit to 64, or to the hard limit if that is smaller, so that raising it again
  // can be seen.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Raises this process's own soft limit; the child started below inherits it.
  process::allow_all_open_files();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  const auto done = process::run(command("/bin/sh", {"-c", "ulimit -n"}));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  const std::string expected =
      before.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(before.rlim_max);
  EXPECT_EQ(done->output, expected + "\n");
}

TEST_F(Process, InputIsEmptyAndOutputsCanGoNowhere) {
  // cat ends only at the end of its input, so this script would hang if the child's input stayed
  // open without data.
  auto quiet = command(script("quiet", "cat; echo out; echo err >&2"));
  quiet.output = process::Output::Null;
  quiet.error = process::Output::Null;
  const auto done = process::run(quiet);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_TRUE(done->status.success());
  EXPECT_EQ(done->output, "");
  EXPECT_EQ(done->error, "");

  const auto reads = process::run(command(script("reads", "wc -c")));
  ASSERT_TRUE(reads.has_value()) << reads.error().message;
  EXPECT_EQ(reads->output, "0\n");
}

TEST_F(Process, WorkingFolderAndEnvironment) {
  fs::create_directory(temp_.path() / "inside");
  // ${CORVALEN_B-unset} prints "unset" only when the variable is absent, which tells a removed
  // variable from an empty one.
  script("tool", R"(pwd; printf '%s|%s|%s\n' "$CORVALEN_A" "${CORVALEN_B-unset}" "$CORVALEN_C")");
  ::setenv("CORVALEN_B", "inherited", 1);
  ::setenv("CORVALEN_C", "inherited", 1);
  const auto previous = fs::current_path();
  // The script lies here and not in "inside", so looking the relative name up after the child
  // changed folder would find nothing.
  fs::current_path(temp_.path());
  // A relative program is ours, not the child's working folder's.
  auto tool = command("tool");
  tool.working_folder = temp_.path() / "inside";
  // Entries apply in order, so the later CORVALEN_A wins with "two". std::nullopt removes a
  // variable, and CORVALEN_C, which is not named, is inherited.
  tool.environment = {{"CORVALEN_A", "one"}, {"CORVALEN_B", std::nullopt}, {"CORVALEN_A", "two"}};
  const auto done = process::run(tool);
  fs::current_path(previous);
  ::unsetenv("CORVALEN_B");
  ::unsetenv("CORVALEN_C");
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->output, (temp_.path() / "inside").string() + "\ntwo|unset|inherited\n");
}

TEST_F(Process, CommandsThatCannotStart) {
  const auto not_executable = temp_.path() / "plain";
  std::ofstream(not_executable) << "data";
  auto bad_name = command("/bin/true");
  // Joined as "A=B=c" this would read as variable A with the value "B=c", so the name is refused.
  bad_name.environment = {{"A=B", "c"}};
  // The s suffix in the NUL row keeps the whole three-byte string; a plain literal would end at
  // the NUL, as would an argument passed to exec.
  const struct {
    std::string what;
    process::Command command;
    int code;
    std::string message;
  } cases[] = {
      {"missing", command(temp_.path() / "missing"), ENOENT,
       "No such file or directory (os error 2)"},
      {"not executable", command(not_executable), EACCES, "Permission denied (os error 13)"},
      {"folder", command(temp_.path()), EACCES, "Permission denied (os error 13)"},
      {"NUL in an argument", command("/bin/true", {"a\0b"s}), EINVAL,
       "Invalid argument (os error 22)"},
      {"= in a variable name", bad_name, EINVAL, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto child = process::spawn(c.command);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), (process::OsError{c.code, c.message}));
  }
}

TEST_F(Process, WaitTryWaitAndKill) {
  // exec puts sleep in the shell's place, so kill() reaches the sleeping process itself.
  auto child = process::spawn(command(script("sleeper", "exec sleep 30")));
  ASSERT_TRUE(child.has_value()) << child.error().message;
  const auto running = child->try_wait();
  ASSERT_TRUE(running.has_value());
  // The call succeeded but holds no status, which means the child is still running.
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill().has_value());
  const auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->signal(), SIGKILL);
  // Once reaped, the same status again and nothing to kill.
  EXPECT_EQ(child->wait().value(), *status);
  EXPECT_EQ(child->try_wait().value(), std::optional(*status));
  EXPECT_TRUE(child->kill().has_value());
  EXPECT_TRUE(gone(child->id()));
}

TEST_F(Process, DestructionKillsAndReapsARunningChild) {
  const auto finished = temp_.path() / "finished";
  pid_t pid = -1;
  {
    // No exec here: the shell has to outlive sleep to create the file. A destructor that waited
    // would let that happen after three seconds.
    auto child =
        process::spawn(command(script("sleeper", "sleep 3; : > '" + finished.string() + "'")));
    ASSERT_TRUE(child.has_value()) << child.error().message;
    pid = child->id();
    ASSERT_FALSE(gone(pid));
  }
  EXPECT_TRUE(gone(pid));              // a zombie would still be there
  EXPECT_FALSE(fs::exists(finished));  // killed, not waited for
}

TEST_F(Process, DetachedChildRunsOn) {
  pid_t pid = -1;
  {
    auto child = process::spawn(command(script("sleeper", "exec sleep 30")));
    ASSERT_TRUE(child.has_value()) << child.error().message;
    // After detach the object's destructor leaves the child alone, so the test has to kill and
    // reap it by pid.
    pid = child->detach();
  }
  EXPECT_FALSE(gone(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Our ignored SIGPIPE must not reach the child: a pipeline there would end with write errors.
TEST_F(Process, ChildSignalsHaveTheirDefaultActions) {
  struct sigaction ignore {};
  struct sigaction previous {};
  // exec resets handlers to the default but keeps ignored signals ignored, so the child inherits
  // this unless it is reset before the program starts.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // head leaves after one line, and yes is then meant to die quietly from SIGPIPE at its next
  // write.
  const auto done = process::run(command(script("pipeline", "yes | head -n 1")));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->output, "y\n");
  EXPECT_EQ(done->error, "");
}

}  // namespace
}  // namespace corvalen
