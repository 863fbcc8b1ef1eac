// EXEC as a Linux process, program end, and the services programs use around them.
#include "machine/dos/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "machine/clock.h"
#include "machine/display.h"
#include "machine/dos/files.h"
#include "machine/dos/int21.h"
#include "machine/dos/paths.h"
#include "machine/dos/process.h"
#include "machine/idle.h"
#include "machine/memory.h"
#include "machine/subsystems.h"

namespace machine {

namespace {

ChildHook g_child_hook = nullptr;
TerminateHook g_terminate = nullptr;
PowerOffHook g_power_off = nullptr;
uint16_t g_last_return = 0;  // termination type in the high byte, exit code in the low
int g_forced_type = -1;

std::string AsciiZ(uint32_t a, size_t max = 128) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    uint8_t c = PeekB(a + i);
    if (!c) break;
    s += char(c);
  }
  return s;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Base(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Quoting for a POSIX shell: one word, nothing inside expanded.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A command processor's command that starts with a DOS path (a batch file the shell layer
// resolved) names the Linux file instead, so the shell can find it.
std::string TranslateFirstWord(const std::string& command) {
  size_t e = 0;
  while (e < command.size() && !Blank(command[e])) ++e;
  std::string first = command.substr(0, e);
  if (first.size() < 3 || first[1] != ':' || (first[2] != '\\' && first[2] != '/')) return command;
  DosPath p;
  if (DosResolvePath(first, p) || !p.exists || !p.backend->OnLinux()) return command;
  return ShellQuote(p.linux_path) + command.substr(e);
}

// Closes every descriptor from first on, in one call where the kernel has it.
void CloseFrom(int first) {
  if (syscall(SYS_close_range, unsigned(first), ~0u, 0u) == 0) return;
  struct rlimit lim;
  rlim_t end = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 65536;
  if (end > rlim_t(1) << 20) end = rlim_t(1) << 20;
  for (rlim_t fd = rlim_t(first); fd < end; ++fd) close(int(fd));
}

int OpenNull() { return open("/dev/null", O_RDWR | O_CLOEXEC); }

// The Linux descriptor the child gets for one of handles 0-4, opened or duplicated so
// the caller may close it; -1 leaves the child's handle on /dev/null. Sets tty when the
// handle is the console and the console is the sysop's terminal.
int ChildFd(uint16_t h, bool& tty) {
  uint32_t jft = Linear(CurrentPsp(), kPspHandleTable);
  if (PeekB(jft + h) == 0xFF) return OpenNull();
  int dev = DosHandleDevice(h);
  if (dev >= 0) {
    // The terminal the console draws on, which need not be the controlling one.
    int term = dev <= 2 ? MachineDisplay().ChildTerminalFd(dev == 0) : -1;
    if (term >= 0) {
      int fd = fcntl(term, F_DUPFD_CLOEXEC, 10);
      if (fd >= 0) {
        tty = true;
        return fd;
      }
    }
    return OpenNull();  // no console to show it on, or AUX and PRN
  }
  int fd = DosHandleLinuxFd(h);
  if (fd < 0) return OpenNull();
  return fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

uint16_t DosErrorOfErrno(int e) {
  switch (e) {
    case ENOENT:
      return kDosErrFileNotFound;
    case ENOTDIR:
      return kDosErrPathNotFound;
    case EACCES:
    case EPERM:
      return kDosErrAccessDenied;
    case ENOMEM:
    case E2BIG:
      return kDosErrNoMemory;
    default:
      return kDosErrBadFormat;
  }
}

std::vector<std::string> EnvironmentAt(uint16_t seg) {
  std::vector<std::string> env;
  if (seg == 0) return env;
  uint32_t a = Linear(seg, 0);
  uint32_t end = a + 0x8000;
  while (a < end && PeekB(a) != 0) {
    std::string s = AsciiZ(a, end - a);
    a += uint32_t(s.size()) + 1;
    env.push_back(s);
  }
  return env;
}

// A termination request during the child: the child's process group gets a hang-up, and
// what is still there after the grace is killed.
constexpr int kChildGraceMs = 2000;
// A child that stops again at once when continued (reading a terminal it does not hold)
// is continued at most once in this long.
constexpr int kResumeGapMs = 50;

void SignalChildGroup(pid_t pid, int sig) {
  kill(-pid, sig);
  kill(pid, sig);  // should it have left its group
}

int EndChild(pid_t pid) {
  SignalChildGroup(pid, SIGHUP);
  SignalChildGroup(pid, SIGCONT);  // a stopped child takes the hang-up only when running
  int status = 0;
  int64_t deadline = MonoMs() + kChildGraceMs;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (MonoMs() >= deadline) {
      SignalChildGroup(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    poll(nullptr, 0, 20);
  }
  kill(-pid, SIGKILL);  // what the child left running in its group
  return status;
}

// SIGCHLD while a child runs: a byte down this pipe ends the idle wait, for a child that
// stopped as for one that ended (a process descriptor tells only the end).
int g_child_pipe[2] = {-1, -1};

void OnChildSignal(int) {
  int e = errno;
  char b = 0;
  (void)!write(g_child_pipe[1], &b, 1);  // a full pipe has already woken the wait
  errno = e;
}

void DrainChildPipe(void*, short) {
  char buf[64];
  while (read(g_child_pipe[0], buf, sizeof buf) > 0) {
  }
}

// Waits for the child through the machine's idle wait, so the lines, the FOSSIL service
// and the devices are served meanwhile (the caller reads what was sent before the shell,
// and what the caller types arrives). The wait sleeps until the child changes state
// (SIGCHLD), something else can happen, or a stopped child's next continuation is due.
// A termination request ends the child instead of waiting for it; it is acted on once
// the program is back.
int WaitChild(pid_t pid) {
  HoldEndRequests(true);
  // Made for this wait alone: the program's descriptors are as they were once it ends.
  if (pipe2(g_child_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_child_pipe[0] = g_child_pipe[1] = -1;
  PollSource src;
  src.fd = g_child_pipe[0];
  src.events = POLLIN;
  src.on_ready = DrainChildPipe;
  struct sigaction on_child {}, old_child;
  sigemptyset(&on_child.sa_mask);
  on_child.sa_handler = OnChildSignal;
  on_child.sa_flags = SA_RESTART;
  bool signalled = src.fd >= 0 && sigaction(SIGCHLD, &on_child, &old_child) == 0;
  if (signalled) AddPollSource(&src);
  int status = 0;
  int64_t resume_at = 0;  // when a stopped child may be continued again
  bool stopped = false;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (r == pid && WIFSTOPPED(status)) {
      stopped = true;
    } else if (r == pid) {
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (EndRequestPending()) {
      status = EndChild(pid);
      break;
    }
    // A DOS shell is not suspended: it runs on (and keeps the terminal).
    if (stopped && MonoMs() >= resume_at) {
      SignalChildGroup(pid, SIGCONT);
      stopped = false;
      resume_at = MonoMs() + kResumeGapMs;
    }
    if (stopped) MachineWakeBy(resume_at);
    // Without the signal's pipe nothing tells a stop: the wait looks again after a gap.
    MachineIdle(signalled ? kUntilEvent : kResumeGapMs);
  }
  if (signalled) {
    RemovePollSource(&src);
    sigaction(SIGCHLD, &old_child, nullptr);
  }
  for (int& fd : g_child_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  HoldEndRequests(false);
  return status;
}

// Gives the child's process group the terminal's foreground (when the program holds it)
// or takes it back for the program; a background caller of tcsetpgrp must not be stopped.
void SetForeground(int fd, pid_t pgrp) {
  struct sigaction ign = {}, old;
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ign, &old);
  tcsetpgrp(fd, pgrp);
  sigaction(SIGTTOU, &old, nullptr);
}

// Runs the child and waits for it. Returns 0 or a DOS error code for a child that could
// not be started.
uint16_t RunChild(const std::string& path, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env) {
  RunDeferred();  // the start-up work left for the first rest, before the child has the console
  int fds[5];
  bool tty = false;
  for (uint16_t h = 0; h < 5; ++h) fds[h] = ChildFd(h, tty);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    for (int fd : fds) if (fd >= 0) close(fd);
    return kDosErrNoMemory;
  }
  // On a viewer's terminal the child's programs must know that terminal, not the door's.
  std::string term_type = tty ? MachineDisplay().ChildTerminalType() : std::string();
  std::string term_var = "TERM=" + term_type;
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : env)
    if (term_type.empty() || e.compare(0, 5, "TERM=") != 0) ev.push_back(const_cast<char*>(e.c_str()));
  if (!term_type.empty()) ev.push_back(term_var.data());
  ev.push_back(nullptr);

  // Like system(): the door ignores the keyboard's interrupt and quit while the child
  // has the terminal, so Ctrl-C reaches the child alone.
  struct sigaction ign = {}, old_int, old_quit;
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old_int);
  sigaction(SIGQUIT, &ign, &old_quit);
  if (tty) MachineDisplay().HandOver();
  std::fflush(nullptr);
  // The child runs in a process group of its own, so that a termination request ends it
  // and whatever it started together; it gets the terminal's foreground the program had.
  int term = tty ? fcntl(fds[0], F_DUPFD_CLOEXEC, 10) : -1;
  bool foreground = term >= 0 && tcgetpgrp(term) == getpgrp();
  // A terminal no session controls (the viewers' one) becomes the child's own, so its
  // Ctrl-C and job control work there.
  bool own_session = term >= 0 && !foreground && tcgetsid(term) < 0;
  pid_t pid = fork();
  if (pid == 0) {
    if (own_session) {
      setsid();
      ioctl(term, TIOCSCTTY, 0);
    } else {
      setpgid(0, 0);
    }
    if (foreground) SetForeground(term, getpid());
    for (int h = 0; h < 5; ++h) {
      if (fds[h] < 0) continue;
      int moved = fcntl(fds[h], F_DUPFD, 10);  // out of the way of the targets
      fds[h] = moved;
    }
    int keep = fcntl(report[1], F_DUPFD, 10);
    for (int h = 0; h < 5; ++h) {
      if (fds[h] >= 0) dup2(fds[h], h);
      else close(h);
    }
    // Nothing else of the door reaches the child: every descriptor above 4 goes, however
    // high it lies (a host may pass the caller's socket at any number), but for the
    // report pipe, which goes at exec.
    if (keep >= 0 && dup2(keep, 5) == 5) {
      fcntl(5, F_SETFD, FD_CLOEXEC);
      keep = 5;
    }
    CloseFrom(keep == 5 ? 6 : 5);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.c_str(), av.data(), ev.data());
    int e = errno;
    ssize_t w = write(keep, &e, sizeof e);
    (void)w;
    _exit(127);
  }
  close(report[1]);
  if (pid > 0) {
    if (!own_session) setpgid(pid, pid);
    if (foreground) SetForeground(term, pid);
  }
  for (int fd : fds) if (fd >= 0) close(fd);
  uint16_t err = 0;
  if (pid < 0) {
    err = kDosErrNoMemory;
  } else {
    if (g_child_hook) g_child_hook();
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    int status = WaitChild(pid);
    if (n == sizeof e) {
      err = DosErrorOfErrno(e);
    } else if (WIFSIGNALED(status)) {
      // Interrupted from the keyboard is DOS's Ctrl-C end; other signals show as the
      // code a shell reports for them.
      int sig = WTERMSIG(status);
      g_last_return = sig == SIGINT ? 0x0100 : uint16_t((128 + sig) & 0xFF);
    } else {
      g_last_return = uint16_t(WEXITSTATUS(status) & 0xFF);
    }
    if (!err && g_forced_type >= 0) g_last_return = uint16_t((g_forced_type << 8) | (g_last_return & 0xFF));
  }
  close(report[0]);
  if (term >= 0) {
    if (foreground) SetForeground(term, getpgrp());
    close(term);
  }
  g_forced_type = -1;
  if (tty) MachineDisplay().TakeBack();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return err;
}

// 4B00h: DS:DX the program, ES:BX the parameter block (environment segment, command tail,
// two FCBs).
void Exec(Regs& r) {
  if (r.al != 0) return DosFail(r, kDosErrInvalidFunction);
  std::string dos = AsciiZ(Linear(r.ds, r.dx));
  DosPath p;
  if (uint16_t e = DosResolvePath(dos, p)) return DosFail(r, e);
  struct stat st;
  if (!p.exists || stat(p.linux_path.c_str(), &st) != 0) return DosFail(r, kDosErrFileNotFound);
  if (!S_ISREG(st.st_mode)) return DosFail(r, kDosErrAccessDenied);
  uint32_t pb = Linear(r.es, r.bx);
  uint16_t envSeg = PeekW(pb);
  uint32_t tail = Linear(PeekW(pb + 4), PeekW(pb + 2));
  uint8_t len = PeekB(tail);
  std::string text;
  for (uint8_t i = 0; i < len && i < 127; ++i) {
    char c = char(PeekB(tail + 1 + i));
    if (c == '\r') break;
    text += c;
  }
  if (envSeg == 0) envSeg = PeekW(Linear(CurrentPsp(), kPspEnvSeg));
  std::vector<std::string> env = EnvironmentAt(envSeg);

  std::vector<std::string> argv{p.linux_path};
  bool shell = IsCommandProcessor(p.linux_path);
  std::string command;
  bool interactive = false;
  std::vector<std::string> words;
  SplitCommandTail(text, shell, command, interactive, &words);
  if (shell && !interactive && !command.empty()) {
    argv.push_back("-c");
    argv.push_back(TranslateFirstWord(command));
  } else {
    for (const std::string& w : words) argv.push_back(w);
  }
  if (uint16_t e = RunChild(p.linux_path, argv, env)) return DosFail(r, e);
  DosOk(r);
}

void Terminate(Regs& r) {
  if (g_terminate) {
    g_terminate(r.al);
    return;
  }
  if (g_power_off) g_power_off();
  std::fflush(nullptr);
  _exit(r.al);
}

void ReturnCode(Regs& r) {
  r.ax = g_last_return;
  g_last_return = 0;  // DOS hands it out once
  DosOk(r);
}

void Version(Regs& r) {
  r.al = kDosMajor;
  r.ah = kDosMinor;
  r.bx = 0;
  r.cx = 0;
}

// 29h: parses a file name at DS:SI into the FCB at ES:DI.
void ParseName(Regs& r) {
  static const char kTerms[] = "\"./[]|<>+=;,:";
  auto term = [](char c) {
    return uint8_t(c) <= ' ' || std::strchr(kTerms, c) != nullptr || c == '\\';
  };
  uint32_t s = Linear(r.ds, r.si);
  uint32_t f = Linear(r.es, r.di);
  uint8_t opt = r.al;
  uint16_t i = 0;
  auto ch = [&](uint16_t k) { return char(PeekB(s + k)); };
  while (Blank(ch(i))) ++i;
  if ((opt & 1) && ch(i) && std::strchr(":.;,=+", ch(i))) {
    ++i;
    while (Blank(ch(i))) ++i;
  }
  uint8_t result = 0;
  char d = Upper(ch(i));
  if (d >= 'A' && d <= 'Z' && ch(i + 1) == ':') {
    PokeB(f, uint8_t(d - 'A' + 1));
    if (!DosDriveMapped(d - 'A')) result = 0xFF;
    i = uint16_t(i + 2);
  } else if (!(opt & 2)) {
    PokeB(f, 0);
  }
  auto field = [&](uint32_t at, int width, bool keep) {
    int n = 0;
    bool any = false;
    while (!term(ch(i)) || (ch(i) == '*' || ch(i) == '?')) {
      char c = ch(i);
      if (c == '*') {
        while (n < width) PokeB(at + n++, '?');
        if (result != 0xFF) result = 1;
      } else if (n < width) {
        if (c == '?' && result != 0xFF) result = 1;
        PokeB(at + n++, uint8_t(Upper(c)));
      }
      any = true;
      ++i;
    }
    if (!any && keep) return;
    while (n < width) PokeB(at + n++, ' ');
  };
  field(f + 1, 8, opt & 4);
  if (ch(i) == '.') {
    ++i;
    field(f + 9, 3, false);
  } else {
    field(f + 9, 3, opt & 8);
  }
  r.si = uint16_t(r.si + i);
  r.al = result;
}

void Duplicate(Regs& r) {
  uint16_t copy = 0;
  uint16_t e = DosDuplicateHandle(r.bx, copy);
  if (e) return DosFail(r, e);
  uint32_t jft = Linear(CurrentPsp(), kPspHandleTable);
  PokeB(jft + copy, uint8_t(copy));  // the table shows the handle in use
  r.ax = copy;
  DosOk(r);
}

void ForceDuplicate(Regs& r) {
  uint16_t e = DosForceDuplicate(r.bx, r.cx);
  if (e) return DosFail(r, e);
  uint32_t jft = Linear(CurrentPsp(), kPspHandleTable);
  if (r.cx < 20) PokeB(jft + r.cx, PeekB(jft + r.bx) == 0xFF ? uint8_t(r.cx) : PeekB(jft + r.bx));
  DosOk(r);
}

void Delete(Regs& r) {
  DosPath p;
  uint16_t e = DosResolvePath(AsciiZ(Linear(r.ds, r.dx)), p);
  if (!e && (!p.exists || p.is_root)) e = kDosErrFileNotFound;
  if (!e) e = p.backend->Delete(p, false);
  if (e) DosFail(r, e);
  else DosOk(r);
}

// 44h: 00h device information and 0Ah whether a handle is remote (bit 15 of DX).
void Ioctl(Regs& r) {
  int dev = DosHandleDevice(r.bx);
  int fd = DosHandleLinuxFd(r.bx);
  if (dev < 0 && fd < 0) return DosFail(r, kDosErrBadHandle);
  if (r.al == 0x00) {
    r.dx = dev >= 0 ? uint16_t(0x80 | (dev == 0 ? 1 : 0) | (dev == 1 || dev == 2 ? 2 : 0))
                    : uint16_t(DosCurrentDrive());
    return DosOk(r);
  }
  if (r.al != 0x0A) return DosFail(r, kDosErrInvalidFunction);
  r.dx = 0;
  struct statfs sf;
  if (fd >= 0 && fstatfs(fd, &sf) == 0) {
    switch (uint32_t(sf.f_type)) {
      case 0x6969u:      // NFS
      case 0x517Bu:      // SMB
      case 0xFF534D42u:  // CIFS
      case 0xFE534D42u:  // SMB2
        r.dx = 0x8000;
        break;
      default:
        break;
    }
  }
  DosOk(r);
}

// 5Ah: creates a file with a name of its own in the directory at DS:DX (ending in "\"),
// and appends the name there.
void CreateUnique(Regs& r) {
  uint32_t a = Linear(r.ds, r.dx);
  std::string dir = AsciiZ(a);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  static uint32_t counter = 0;
  for (int tries = 0; tries < 64; ++tries) {
    uint32_t v = uint32_t(time(nullptr)) * 2654435761u ^ (uint32_t(getpid()) << 8) ^ ++counter * 40503u;
    char name[9];
    std::snprintf(name, sizeof name, "%08X", v);
    std::string path = dir + name;
    // Taking the name and creating the file are one step, so nothing planted in a shared
    // directory between them is written through.
    uint16_t h = 0;
    uint16_t e = DosCreateTemporary(path, uint8_t(r.cx), h);
    if (e == kDosErrFileExists) continue;  // taken
    if (e) return DosFail(r, e);
    for (size_t i = 0; i < path.size(); ++i) PokeB(a + i, uint8_t(path[i]));
    PokeB(a + path.size(), 0);
    r.ax = h;
    return DosOk(r);
  }
  DosFail(r, kDosErrAccessDenied);
}

// DOS's own answer to a critical error when no program installed one: fail the call.
void FailCriticalError(Regs& r) { r.al = 3; }

void RegisterIfMissing(uint8_t ah, DosFunction fn) {
  if (!DosFunctionRegistered(ah)) DosRegisterFunction(ah, fn);
}

}  // namespace

bool IsCommandProcessor(const std::string& linuxPath) {
  static const char* const kShells[] = {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh",
                                        "csh", "tcsh", "fish", "yash", "posh"};
  std::string b = Base(linuxPath);
  std::string lower;
  for (char c : b) lower += char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "command.com") return true;
  for (const char* s : kShells)
    if (lower == s) return true;
  const char* sh = std::getenv("SHELL");
  if (sh && *sh) {
    char a[4096], b2[4096];
    if (realpath(sh, a) && realpath(linuxPath.c_str(), b2) && std::strcmp(a, b2) == 0) return true;
  }
  return false;
}

void SplitCommandTail(std::string_view tail, bool commandProcessor, std::string& command,
                      bool& interactive, std::vector<std::string>* words) {
  command.clear();
  interactive = false;
  size_t i = 0;
  if (commandProcessor) {
    // DOS switches of the command processor itself (/E:1024, /P) come before /C.
    for (;;) {
      while (i < tail.size() && Blank(tail[i])) ++i;
      if (i + 1 < tail.size() + 1 && i < tail.size() && tail[i] == '/') {
        if (i + 1 < tail.size() && Upper(tail[i + 1]) == 'C' &&
            (i + 2 == tail.size() || Blank(tail[i + 2]))) {
          i += 2;
          while (i < tail.size() && Blank(tail[i])) ++i;
          command = std::string(tail.substr(i));
          while (!command.empty() && Blank(command.back())) command.pop_back();
          interactive = command.empty();
          return;
        }
        while (i < tail.size() && !Blank(tail[i])) ++i;
        continue;
      }
      break;
    }
    if (i >= tail.size()) {
      interactive = true;
      return;
    }
  }
  if (!words) return;
  words->clear();
  while (i < tail.size()) {
    while (i < tail.size() && Blank(tail[i])) ++i;
    if (i >= tail.size()) break;
    std::string w;
    bool quoted = false;
    while (i < tail.size() && (quoted || !Blank(tail[i]))) {
      if (tail[i] == '"') quoted = !quoted;
      else w += tail[i];
      ++i;
    }
    words->push_back(w);
  }
}

bool DosIsLinuxExecutable(std::string_view dosPath) {
  DosPath p;
  if (DosResolvePath(dosPath, p) || !p.exists) return false;
  struct stat st;
  return stat(p.linux_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(p.linux_path.c_str(), X_OK) == 0;
}

bool DosCheckDrive(int drive) {
  if (!DosDriveMapped(drive)) return true;  // no such drive is not a critical error
  if (!DosDriveOnLinux(drive)) return true;  // nothing on Linux to reach
  const std::string& root = DosDriveRoot(drive);
  struct stat st;
  if (stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(root.c_str(), R_OK | X_OK) == 0)
    return true;
  Regs r;
  r.ah = 0x00;  // read, data area
  r.al = uint8_t(drive);
  r.di = 0x0002;  // drive not ready
  if (GetIntVec(0x24)) Intr(0x24, r);
  return false;
}

void DosSetChildHook(ChildHook hook) { g_child_hook = hook; }
void DosSetChildTermination(uint8_t type) { g_forced_type = type; }
void DosSetTerminateHook(TerminateHook hook) { g_terminate = hook; }
void DosSetPowerOffHook(PowerOffHook hook) { g_power_off = hook; }

void DosRegisterExecFunctions() {
  g_last_return = 0;
  DosRegisterFunction(0x29, ParseName);
  DosRegisterFunction(0x45, Duplicate);
  DosRegisterFunction(0x46, ForceDuplicate);
  DosRegisterFunction(0x4B, Exec);
  DosRegisterFunction(0x4C, Terminate);
  DosRegisterFunction(0x4D, ReturnCode);
  RegisterIfMissing(0x30, Version);
  RegisterIfMissing(0x41, Delete);
  RegisterIfMissing(0x44, Ioctl);
  RegisterIfMissing(0x5A, CreateUnique);
  if (!IntVecSet(0x24)) SetIntVec(0x24, FailCriticalError);
}

// After the file services, so the services EXEC brings fill only what they leave out.
void DosExecInit() { DosRegisterExecFunctions(); }

}  // namespace machine
