// Running the page command: a watchdog process holds the command's process group and kills
// it at the limit, so the door itself only reads a pipe and reaps one child.
#include "edge/page_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "machine/idle.h"
#include "edge/log.h"

extern char** environ;

namespace machine {

namespace {
pid_t g_watchdog = -1;
PollSource g_output;
std::string g_partial;

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t start = s.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = s.find_first_of(" \t", start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    at = end;
  }
  return out;
}

void LogOutputLine(const std::string& line) {
  if (!line.empty()) LogMachineEvent("page command: " + line.substr(0, 300), false);
}

void Reap() {
  if (g_watchdog < 0) return;
  int status = 0;
  pid_t r = waitpid(g_watchdog, &status, WNOHANG);
  if (r == 0) return;
  g_watchdog = -1;
  if (r < 0) return;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    LogMachineEvent("page command killed after " + std::to_string(kPageCommandLimitSeconds) +
                        " s",
                    true);
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    LogMachineEvent("page command ended with code " + std::to_string(WEXITSTATUS(status)), true);
  else if (WIFEXITED(status))
    LogMachineEvent("page command done", false);
}

void CloseOutput() {
  if (g_output.fd < 0) return;
  RemovePollSource(&g_output);
  close(g_output.fd);
  g_output.fd = -1;
  LogOutputLine(g_partial);
  g_partial.clear();
}

// Reads what is there; at the end of the output the command has ended (or been killed).
void ReadOutput(void*, short) {
  char buf[1024];
  for (;;) {
    ssize_t n = read(g_output.fd, buf, sizeof buf);
    if (n > 0) {
      g_partial.append(buf, size_t(n));
      size_t nl;
      while ((nl = g_partial.find('\n')) != std::string::npos) {
        LogOutputLine(g_partial.substr(0, nl));
        g_partial.erase(0, nl + 1);
      }
      // A command that writes without line ends cannot grow the door's memory.
      if (g_partial.size() > 4096) {
        LogOutputLine(g_partial);
        g_partial.clear();
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CloseOutput();
    Reap();
    return;
  }
}

// The watchdog: the command runs in the watchdog's own process group, which is killed
// whole at the limit (a script's children among it).
[[noreturn]] void Watchdog(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, int out_fd) {
  setpgid(0, 0);
  signal(SIGHUP, SIG_IGN);  // the door's host hanging up does not cut a page short
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0 && null != 0) {
    dup2(null, 0);
    close(null);
  }
  dup2(out_fd, 1);
  dup2(out_fd, 2);
  close_range(3, ~0U, 0);
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
      bool replaced = false;
      for (const std::string& x : env)
        if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
      if (!replaced) envp.push_back(*e);
    }
    for (const std::string& x : env) envp.push_back(const_cast<char*>(x.c_str()));
    envp.push_back(nullptr);
    // The command starts as any program does: default dispositions, nothing blocked.
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(args[0], args.data(), envp.data());
    dprintf(2, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  if (child < 0) _exit(126);
  signal(SIGTERM, SIG_IGN);  // the group's SIGTERM below is for what the command left
  close(1);
  close(2);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) {
      // Whatever the command left running in its group goes with it.
      kill(-getpid(), SIGTERM);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= kPageCommandLimitSeconds) kill(-getpid(), SIGKILL);
    usleep(20000);
  }
}
}  // namespace

bool StartPageCommand(const std::string& command, const std::vector<std::string>& extra_env,
                      std::string& error) {
  std::vector<std::string> argv = Words(command);
  if (argv.empty()) {
    error = "no command";
    return false;
  }
  if (g_watchdog >= 0) {
    error = "the last one still runs";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    Watchdog(argv, extra_env, fds[1]);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  g_watchdog = pid;
  g_partial.clear();
  g_output.fd = fds[0];
  g_output.events = POLLIN;
  g_output.on_ready = ReadOutput;
  AddPollSource(&g_output);
  return true;
}

void PageCommandShutdown() {
  if (g_output.fd >= 0) ReadOutput(nullptr, 0);
  CloseOutput();
  Reap();
  // A command still running is left to its watchdog, which ends it at the limit.
  g_watchdog = -1;
}

}  // namespace machine
