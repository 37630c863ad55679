// Runs a program with a given environment and captures what it prints.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tarnlow::testing {

struct ProcessResult {
  int exit_code = -1;  // -1: did not exit normally
  std::string output;  // standard output and standard error together
};

// Where the program's standard output goes.
enum class StandardOutput {
  kCaptured,    // with standard error into ProcessResult::output
  kClosed,      // no descriptor 1 at all
  kBrokenPipe,  // a pipe whose reader has gone: every write fails
};

// env entries replace or add variables; an empty value removes one. Standard
// input is /dev/null, as on a machine with no terminal.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::string& working_dir = {},
                                StandardOutput output = StandardOutput::kCaptured) {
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
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : environment) {
    env_strings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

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
  ProcessResult result;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.output += "\n(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  return result;
}

}  // namespace tarnlow::testing
