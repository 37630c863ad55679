// Runs a program with a given environment and captures what it prints.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tarnlow::testing {

struct ProcessResult {
  int exit_code = -1;  // -1: did not exit normally
  std::string output;  // standard output and standard error together
};

// The environment and argument vectors of a child: the strings and the
// pointers into them that execve takes.
struct ChildVectors {
  std::vector<std::string> env_strings;
  std::vector<std::string> argv_strings;
  std::vector<char*> envp;
  std::vector<char*> argv;

  ChildVectors(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) {
        environment[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
    }
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        environment.erase(name);
      } else {
        environment[name] = value;
      }
    }
    for (const auto& [name, value] : environment) {
      env_strings.push_back(name + "=" + value);
    }
    for (auto& s : env_strings) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    for (auto& s : argv_strings) {
      argv.push_back(s.data());
    }
    argv.push_back(nullptr);
  }
  ChildVectors(const ChildVectors&) = delete;
  ChildVectors& operator=(const ChildVectors&) = delete;
};

// Where the program's standard output goes.
enum class StandardOutput {
  kCaptured,    // with standard error into ProcessResult::output
  kClosed,      // no descriptor 1 at all
  kBrokenPipe,  // a pipe whose reader has gone: every write fails
};

// A program started and not yet waited for: its id, and the read end of the
// pipe that carries its standard output and standard error.
struct StartedProcess {
  pid_t pid = -1;
  int output_fd = -1;
};

// env entries replace or add variables; an empty value removes one. Standard
// input is /dev/null, as on a machine with no terminal.
inline StartedProcess StartProcess(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& working_dir = {},
                                   StandardOutput output = StandardOutput::kCaptured) {
  ChildVectors vectors(program, args, env);
  std::vector<char*>& argv = vectors.argv;
  std::vector<char*>& envp = vectors.envp;

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    return {};
  }
  int broken[2] = {-1, -1};
  if (output == StandardOutput::kBrokenPipe && ::pipe(broken) != 0) {
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    if (null_fd != STDIN_FILENO) {
      ::close(null_fd);
    }
    // Last, so that no descriptor opened here takes the closed one's number.
    if (output == StandardOutput::kClosed) {
      ::close(STDOUT_FILENO);
    } else if (output == StandardOutput::kBrokenPipe) {
      ::close(broken[0]);
      ::dup2(broken[1], STDOUT_FILENO);
      ::close(broken[1]);
    }
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (output == StandardOutput::kBrokenPipe) {
    ::close(broken[0]);
    ::close(broken[1]);
  }
  return {pid, pipe_fds[0]};
}

// Reads the started program's output to its end and waits for it.
inline ProcessResult FinishProcess(const StartedProcess& started) {
  ProcessResult result;
  if (started.pid < 0) {
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(started.output_fd, buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(started.output_fd);
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.output += "\n(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  return result;
}

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::string& working_dir = {},
                                StandardOutput output = StandardOutput::kCaptured) {
  return FinishProcess(StartProcess(program, args, env, working_dir, output));
}

struct SplitProcessResult {
  int exit_code = -1;  // -1: did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// A pseudo-terminal in raw mode, so that what the program writes on it is
// read back unchanged (no \n -> \r\n). Needs no terminal of the caller's own.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    const char* name = ::ptsname(master_);
    slave_ = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(slave_, TCSANOW, &mode);
    }
  }
  ~PseudoTerminal() {
    CloseSlave();
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void CloseSlave() {
    if (slave_ >= 0) {
      ::close(slave_);
      slave_ = -1;
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Runs the program with standard output on a pipe and standard error on a
// pseudo-terminal (err_on_terminal) or on a file, and returns the two apart.
// Standard input is /dev/null. exit_code is -2 when no pseudo-terminal could
// be had.
inline SplitProcessResult RunProcessSplit(const std::string& program,
                                          const std::vector<std::string>& args,
                                          bool err_on_terminal,
                                          const std::map<std::string, std::string>& env = {}) {
  SplitProcessResult result;
  ChildVectors vectors(program, args, env);
  PseudoTerminal terminal;
  int err_fd = -1;
  char err_path[] = "/tmp/tarnlow-stderr-XXXXXX";
  if (err_on_terminal) {
    if (!terminal.ok()) {
      result.exit_code = -2;
      return result;
    }
    err_fd = terminal.slave();
  } else {
    err_fd = ::mkstemp(err_path);
    if (err_fd < 0) {
      return result;
    }
  }
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) {
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    return result;
  }
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_fd);
    if (err_on_terminal) {
      ::close(terminal.master());
    }
    ::execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  if (err_on_terminal) {
    terminal.CloseSlave();
  } else {
    ::close(err_fd);
  }
  // Both at once, so that neither fills up while the other is read. The
  // terminal's end reports EIO once the child has closed its side.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_on_terminal ? terminal.master() : -1, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  if (!err_on_terminal) {
    const int in = ::open(err_path, O_RDONLY);
    ssize_t n = 0;
    while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0) {
      result.err.append(buffer, static_cast<std::size_t>(n));
    }
    if (in >= 0) {
      ::close(in);
    }
    ::unlink(err_path);
  }
  return result;
}

}  // namespace tarnlow::testing
