// The program run as a process in a temporary directory.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using test_support::line_number_line;
using test_support::occurrence_line;
using test_support::read_file;
using test_support::summary;
using test_support::temp_dir;
using test_support::write_file;

// captured: standard output and standard error each to a file of its own;
// with_errors: standard output to standard error's file, as 2>&1 does.
enum class output {
  captured,
  with_errors,
  dev_full,
  closed,
  into_input,
  broken_pipe,
  broken_pipe_ignored,
  size_limited
};

// What standard output may grow to with output::size_limited: the write that
// crosses it writes part of what it was given, the next one fails.
constexpr rlim_t output_size_limit = 1000;

struct run_result {
  std::string out, err;
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
};

// The command the child runs, its first word the file executed. Made in this
// one place, so that running the program another way changes only this.
// `program` names the program to the emulator, when there is one.
std::vector<std::string> command_for(const std::vector<std::string>& args, const std::string& program) {
#if defined(COUNT_MATCHES_EMULATOR)
  // Built for another architecture: the emulator runs the program, which
  // it names count_matches as a native run would (qemu-user's -0).
  std::vector<std::string> command{COUNT_MATCHES_EMULATOR};
  command.insert(command.end(), {"-0", "count_matches", program});
#else
  (void)program;
  std::vector<std::string> command{COUNT_MATCHES_BINARY};
#endif
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// How long a run may take before it is killed: far more than any run needs,
// so that only a program that hangs reaches it, and fails its test rather
// than stopping the suite.
constexpr std::chrono::seconds run_limit{120};

// Waits for `pid`, killing it once `limit` has passed; returns its status.
int wait_bounded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Most runs end within a millisecond: short pauses first, then longer ones.
  useconds_t pause = 50;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "still running after " << limit.count() << " s: killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(pause);
    pause = std::min<useconds_t>(pause * 2, 10000);
  }
  return status;
}

// Runs the program in `dir` with `args`. As root, the child can drop to an
// unprivileged user first, so that permissions mean what they mean to users.
// The file executed is opened before that, and executed by its descriptor:
// the user the child becomes may not be allowed into the folders that hold it.
run_result run_program(const temp_dir& dir, output where = output::captured,
                       const std::vector<std::string>& args = {}, bool unprivileged = false) {
  temp_dir capture;
  std::string out_path = capture.file("out"), err_path = capture.file("err");
#if defined(COUNT_MATCHES_EMULATOR)
  // The emulator, which runs as the child's user, reads the program through
  // a descriptor opened here, whatever the folders above it allow that user.
  int emulated = ::open(COUNT_MATCHES_BINARY, O_RDONLY);
  if (emulated < 0) throw std::runtime_error("cannot open " COUNT_MATCHES_BINARY);
  const std::vector<std::string> command = command_for(args, "/proc/self/fd/" + std::to_string(emulated));
#else
  const std::vector<std::string> command = command_for(args, COUNT_MATCHES_BINARY);
#endif
  // Made before the fork: the child only executes.
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int program = ::open(command.front().c_str(), O_RDONLY | O_CLOEXEC);
  if (program < 0) throw std::runtime_error("cannot open " + command.front());
  int broken[2] = {-1, -1};
  if (where == output::broken_pipe || where == output::broken_pipe_ignored) {
    if (::pipe(broken) != 0) throw std::runtime_error("pipe");
    ::close(broken[0]);  // no reader, ever
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
    // Nothing is to be read from the terminal the tests run in.
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::close(in);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::close(err);
    int out = -1;
    switch (where) {
      case output::captured:
      case output::size_limited: out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); break;
      case output::with_errors: out = ::dup(2); break;
      case output::dev_full: out = ::open("/dev/full", O_WRONLY); break;
      case output::into_input: out = ::open("rawinput.txt", O_WRONLY | O_APPEND); break;
      case output::broken_pipe:
      case output::broken_pipe_ignored: out = broken[1]; break;
      case output::closed: break;
    }
    if (where == output::closed) {
      ::close(1);
    } else {
      ::dup2(out, 1);
    }
    ::signal(SIGPIPE, where == output::broken_pipe_ignored ? SIG_IGN : SIG_DFL);
    if (where == output::size_limited) {
      const rlimit limit{output_size_limit, output_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(122);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    if (unprivileged && ::geteuid() == 0) {
      const gid_t nogroup = 65534;
      const uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(121);
    }
    ::fexecve(program, argv.data(), environ);
    const char failed[] = "the test could not execute the program\n";
    [[maybe_unused]] ssize_t told = ::write(2, failed, sizeof failed - 1);
    ::_exit(127);
  }
  ::close(program);
#if defined(COUNT_MATCHES_EMULATOR)
  ::close(emulated);
#endif
  if (broken[1] >= 0) ::close(broken[1]);
  if (pid < 0) throw std::runtime_error("fork");
  int status = wait_bounded(pid, run_limit);
  run_result r;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

void write_inputs(const temp_dir& dir, std::string_view match, std::string_view input) {
  write_file(dir.file("match.txt"), match);
  write_file(dir.file("rawinput.txt"), input);
}

TEST(ProgramTest, TheExampleByteForByte) {
  temp_dir dir;
  write_inputs(dir, "ab\n", "xxabyab\nnone\naab\n");
  run_result r = run_program(dir);
  EXPECT_EQ(r.out,
            "\n"
            "Matching \"ab\" Match_Position:           3\n"
            "Matching \"ab\" Match_Position:           6\n"
            " In Line:           1\n"
            "\n"
            "Matching \"ab\" Match_Position:           2\n"
            " In Line:           3\n"
            "\n"
            "\n"
            "Matched : \"ab\"           3 Times\n"
            "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

// The report for `pattern` with occurrences given as {line, {columns}}.
std::string report_of(std::string_view pattern,
                      std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> lines) {
  std::string out = "\n";
  std::uint64_t total = 0;
  for (const auto& [line, columns] : lines) {
    for (std::uint64_t c : columns) out += occurrence_line(pattern, c);
    out += line_number_line(line);
    total += columns.size();
  }
  return out + summary(pattern, total);
}

TEST(ProgramTest, EdgeCases) {
  std::string long_line = std::string(1023, 'x') + "ab" + std::string(10, 'x');
  struct edge_case {
    const char* name;
    std::string match, input, want;
  } cases[] = {
      {"overlaps", "aa\n", "aaaa\n", report_of("aa", {{1, {1, 2, 3}}})},
      {"periodic overlaps", "aba", "ababa\nxaba", report_of("aba", {{1, {1, 3}}, {2, {2}}})},
      {"lines without occurrences still count", "ab\n", "x\n\nab\nx\nzab", report_of("ab", {{3, {1}}, {5, {2}}})},
      {"last line of several is the pattern", "first\nsecond\nab\n", "ab first", report_of("ab", {{1, {1}}})},
      {"pattern with two trailing line feeds", "ab\n\n", "ab", report_of("ab", {{1, {1}}})},
      {"pattern without a line end", "ab", "ab\n", report_of("ab", {{1, {1}}})},
      {"input ending in two line feeds", "ab", "ab\n\n", report_of("ab", {{1, {1}}})},
      {"case matters", "AB", "ab\naB\n", report_of("AB", {})},
      {"pattern longer than the line", "abc", "ab\n", report_of("abc", {})},
      {"empty pattern, empty input", "\n\n\n", "", report_of("", {})},
      {"empty pattern, lone line feed", "", "\n", report_of("", {})},
      {"empty input", "ab", "", report_of("ab", {})},
      {"NUL and high bytes", std::string("\0\xff", 2), std::string("a\0\xff\0\xff", 5),
       report_of(std::string_view("\0\xff", 2), {{1, {2, 4}}})},
      {"CR is data", "b\r", "ab\r\nab\n", report_of("b\r", {{1, {2}}})},
      {"quotes and spaces at the ends", "\" a \"", "x\" a \"\" a \"", report_of("\" a \"", {{1, {2, 7}}})},
      {"occurrence across columns 1024 and 1025", "ab", long_line, report_of("ab", {{1, {1024}}})},
  };
  for (const edge_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_inputs(dir, c.match, c.input);
    run_result r = run_program(dir);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

// A line of 100 `ab`s, whose report outgrows output_size_limit.
std::string hundred_abs() {
  std::string line;
  for (int i = 0; i < 100; ++i) line += "ab";
  return line + "\n";
}

TEST(ProgramTest, Failures) {
  // The start of the report of 100 `ab`s on a line, as much as a file of
  // output_size_limit bytes keeps.
  std::uint64_t limited_total = 0;
  std::string limited = "\n" + test_support::model_body("ab", hundred_abs(), limited_total);
  limited.resize(output_size_limit);
  struct failure_case {
    const char* name;
    void (*setup)(const temp_dir&);
    output where;
    std::string out;  // what standard output keeps
    std::string err;  // with "<dir>" standing for the directory
  } cases[] = {
      {"missing match.txt", [](const temp_dir& d) { write_file(d.file("rawinput.txt"), "ab\n"); },
       output::captured, "", "count_matches: <dir>/match.txt: No such file or directory\n"},
      {"missing rawinput.txt", [](const temp_dir& d) { write_file(d.file("match.txt"), "ab\n"); },
       output::captured, "\n", "count_matches: rawinput.txt: No such file or directory\n"},
      {"match.txt is a directory",
       [](const temp_dir& d) {
         std::filesystem::create_directory(d.file("match.txt"));
         write_file(d.file("rawinput.txt"), "ab\n");
       },
       output::captured, "", "count_matches: match.txt: Is a directory\n"},
      {"missing rawinput.txt, both outputs to one file: the report first",
       [](const temp_dir& d) { write_file(d.file("match.txt"), "ab\n"); }, output::with_errors, "",
       "\ncount_matches: rawinput.txt: No such file or directory\n"},
      {"rawinput.txt is a directory",
       [](const temp_dir& d) {
         write_file(d.file("match.txt"), "ab\n");
         std::filesystem::create_directory(d.file("rawinput.txt"));
       },
       output::captured, "\n", "count_matches: rawinput.txt: Is a directory\n"},
      {"rawinput.txt is a dangling link",
       [](const temp_dir& d) {
         write_file(d.file("match.txt"), "ab\n");
         std::filesystem::create_symlink("nowhere", d.file("rawinput.txt"));
       },
       output::captured, "\n", "count_matches: rawinput.txt: No such file or directory\n"},
      {"empty pattern with an input line", [](const temp_dir& d) { write_inputs(d, "ab\n\n\n", "x\n"); },
       output::captured, "\n", "count_matches: match.txt: the pattern (the file's last line) is empty\n"},
      {"disk full", [](const temp_dir& d) { write_inputs(d, "ab\n", "ab\n"); }, output::dev_full, "",
       "count_matches: standard output: No space left on device\n"},
      {"file size limit reached within a write",
       [](const temp_dir& d) { write_inputs(d, "ab\n", hundred_abs()); },
       output::size_limited, limited, "count_matches: standard output: File too large\n"},
      {"standard output closed", [](const temp_dir& d) { write_inputs(d, "ab\n", "ab\n"); },
       output::closed, "", "count_matches: standard output: Bad file descriptor\n"},
      {"broken pipe, SIGPIPE ignored", [](const temp_dir& d) { write_inputs(d, "ab\n", "ab\n"); },
       output::broken_pipe_ignored, "", "count_matches: standard output: Broken pipe\n"},
      {"output into its own input", [](const temp_dir& d) { write_inputs(d, "ab\n", "ab\n"); },
       output::into_input, "",
       "count_matches: rawinput.txt: is also standard output; the report would be read back as input\n"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    c.setup(dir);
    run_result r = run_program(dir, c.where);
    std::string err = c.err;
    if (auto at = err.find("<dir>"); at != std::string::npos) {
      err.replace(at, 5, std::filesystem::canonical(dir.path()).string());
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_status, 1);
    if (c.where == output::into_input) {
      EXPECT_EQ(read_file(dir.file("rawinput.txt")), "ab\n");
    }
  }
}

// Run as a user, not as root, who reads any file.
TEST(ProgramTest, UnreadableFiles) {
  struct unreadable_case {
    const char* file;
    std::string out, err;
  } cases[] = {
      {"match.txt", "", "count_matches: match.txt: Permission denied\n"},
      {"rawinput.txt", "\n", "count_matches: rawinput.txt: Permission denied\n"},
  };
  for (const unreadable_case& c : cases) {
    SCOPED_TRACE(c.file);
    temp_dir dir;
    write_inputs(dir, "ab\n", "ab\n");
    // The user the child becomes must reach the files, and the captures.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("match.txt").c_str(), 0644);
    ::chmod(dir.file("rawinput.txt").c_str(), 0644);
    ::chmod(dir.file(c.file).c_str(), 0);
    run_result r = run_program(dir, output::captured, {}, true);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, 1);
  }
}

// The program reads no arguments: the two options answer and exit, anything
// else is refused before any report, never taken as the files to use.
TEST(ProgramTest, Arguments) {
  const std::string refusal =
      "count_matches: takes no arguments; it reads the pattern from match.txt and the text from "
      "rawinput.txt in the current directory (see --help)\n";
  const std::string usage =
      "Usage: count_matches\n"
      "Reports every occurrence of the pattern, the last line of match.txt, in\n"
      "rawinput.txt, overlapping occurrences included: the column of each, the\n"
      "number of each line that holds any, and the total. Both files are read from\n"
      "the current directory; the report goes to standard output.\n"
      "\n"
      "  --help     print this help and exit\n"
      "  --version  print the version and exit\n"
      "\n"
      "Exit status: 0 after a complete report, 1 after a failure (one line on\n"
      "standard error says what failed), 2 when given any other argument.\n";
  const std::string full = "count_matches: standard output: No space left on device\n";
  struct argument_case {
    std::vector<std::string> args;
    output where;
    int exit_status;
    std::string out, err;  // the whole of each
  } cases[] = {
      {{"--help"}, output::captured, 0, usage, ""},
      {{"--version"}, output::captured, 0, "count_matches 1.0\n", ""},
      {{"--help"}, output::dev_full, 1, "", full},
      {{"--version"}, output::dev_full, 1, "", full},
      {{"other.txt", "text.txt"}, output::captured, 2, "", refusal},
      {{"-h"}, output::captured, 2, "", refusal},
      {{"--help", "x"}, output::captured, 2, "", refusal},
      {{""}, output::captured, 2, "", refusal},
      {{"--"}, output::captured, 2, "", refusal},
  };
  for (const argument_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " and " + std::to_string(c.args.size() - 1) + " more" +
                 (c.where == output::dev_full ? ", into /dev/full" : ""));
    temp_dir dir;
    write_inputs(dir, "ab\n", "ab\n");
    run_result r = run_program(dir, c.where, c.args);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ProgramTest, ReaderGoneEndsTheProgramQuietly) {
  temp_dir dir;
  write_inputs(dir, "ab\n", "ab\n");
  run_result r = run_program(dir, output::broken_pipe);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// A FIFO delivers the input in pieces of its writer's choosing; occurrences
// that straddle the pieces must still be found.
TEST(ProgramTest, InputFromAFifo) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += i % 7 == 0 ? "xaby\n" : "abab";
  for (const char* match : {"ab\n", "\n"}) {
    SCOPED_TRACE(match);
    temp_dir dir;
    write_file(dir.file("match.txt"), match);
    ASSERT_EQ(::mkfifo(dir.file("rawinput.txt").c_str(), 0600), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
      int fd = ::open(dir.file("rawinput.txt").c_str(), O_WRONLY);
      for (std::size_t at = 0; at < input.size(); at += 333) {
        std::size_t n = std::min<std::size_t>(333, input.size() - at);
        if (::write(fd, input.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(1);
        ::usleep(100);
      }
      ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    // A program that never opened the FIFO, or never ran, leaves the writer
    // waiting for a reader for ever; one that read it to its end has outlived
    // the writer. Either way the writer is gone when the case ends.
    struct ended_at_scope_exit {
      pid_t pid;
      ~ended_at_scope_exit() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } end_writer{writer};
    run_result r = run_program(dir);
    if (std::string(match) == "ab\n") {
      EXPECT_TRUE(test_support::same_bytes(r.out, test_support::model_report(match, input)));
      EXPECT_EQ(r.exit_status, 0);
    } else {
      EXPECT_EQ(r.out, "\n");
      EXPECT_EQ(r.err, "count_matches: match.txt: the pattern (the file's last line) is empty\n");
      EXPECT_EQ(r.exit_status, 1);
    }
  }
}

// Random files over small alphabets against the model of the whole report.
TEST(ProgramTest, RandomFilesAgainstModel) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 150; ++round) {
    std::string match = test_support::random_text(rng, 1 + static_cast<std::size_t>(rng() % 5), "ab") +
                        (rng() % 2 ? "\n" : "") + (rng() % 4 == 0 ? "\n" : "");
    std::string input = test_support::random_text(rng, 1 + static_cast<std::size_t>(rng() % 4000), round % 2 ? "ab\n" : "aab\n");
    SCOPED_TRACE("round " + std::to_string(round));
    temp_dir dir;
    write_inputs(dir, match, input);
    run_result r = run_program(dir);
    ASSERT_TRUE(test_support::same_bytes(r.out, test_support::model_report(match, input)));
    ASSERT_EQ(r.exit_status, 0);
  }
}

}  // namespace
