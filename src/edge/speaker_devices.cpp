// Speaker backends and the choice among them (VANTOR_SPEAKER). None of them may block the
// program: device writes are non-blocking, and the player pipe drops samples rather than
// wait for the sound system.
#include "edge/speaker_devices.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edge/console.h"
#include "machine/clock.h"
#include "machine/idle.h"
#include "machine/settings.h"

namespace machine {

namespace {

// The 8253 timer's input clock; KIOCSOUND takes its divisor.
constexpr unsigned kPitHz = 1193180;

bool HasSndTone(int fd) {
  unsigned long bits[(SND_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  constexpr size_t kPer = 8 * sizeof(unsigned long);
  return (bits[SND_TONE / kPer] >> (SND_TONE % kPer)) & 1;
}

int OpenToneDevice(const char* path) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (HasSndTone(fd)) return fd;
  close(fd);
  return -1;
}

class EvdevSpeaker : public SpeakerBackend {
 public:
  explicit EvdevSpeaker(int fd) : fd_(fd) {}
  ~EvdevSpeaker() override { Close(); }
  void Sound(unsigned hz) override { Send(int(hz)); }
  void NoSound() override { Send(0); }
  void Close() override {
    if (fd_ < 0) return;
    Send(0);
    close(fd_);
    fd_ = -1;
  }

 private:
  void Send(int value) {
    if (fd_ < 0) return;
    input_event ev{};
    ev.type = EV_SND;
    ev.code = SND_TONE;
    ev.value = value;
    ssize_t r = write(fd_, &ev, sizeof ev);
    (void)r;
  }
  int fd_;
};

class ConsoleSpeaker : public SpeakerBackend {
 public:
  explicit ConsoleSpeaker(int fd) : fd_(fd) {}
  ~ConsoleSpeaker() override { Close(); }
  void Sound(unsigned hz) override {
    if (fd_ >= 0 && hz > 0) ioctl(fd_, KIOCSOUND, kPitHz / hz);
  }
  void NoSound() override {
    if (fd_ >= 0) ioctl(fd_, KIOCSOUND, 0);
  }
  void Close() override {
    if (fd_ < 0) return;
    NoSound();
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Samples are written this far ahead of the clock, so the player does not run dry between
// idle passes; it is also how long a tone may outlast its end.
constexpr int64_t kPcmLeadMs = 60;
// A player left without a tone this long is closed; the next tone starts a new one.
constexpr int64_t kPcmIdleCloseMs = 1500;

class PcmSpeaker : public SpeakerBackend {
 public:
  explicit PcmSpeaker(const PcmPlayer& p) : player_(p) {}
  ~PcmSpeaker() override { Close(); }

  void Sound(unsigned hz) override {
    if (fd_ < 0 && !Spawn()) return;
    CatchUp();
    wave_.SetTone(hz);
  }
  void NoSound() override {
    if (fd_ < 0) return;
    CatchUp();
    wave_.SetTone(0);
    silent_since_ = MonoMs();
  }
  void Service() override {
    Reap();
    if (fd_ < 0) return;
    CatchUp();
    if (wave_.Tone() == 0 && MonoMs() - silent_since_ > kPcmIdleCloseMs) {
      ClosePipe();
      return;
    }
    // The wait ends in time for the next samples, or for closing an idle player.
    MachineWakeBy(wave_.Tone() ? MonoMs() + kPcmLeadMs / 3 : silent_since_ + kPcmIdleCloseMs + 1);
  }
  void Close() override {
    ClosePipe();
    Reap();
  }

 private:
  bool Spawn() {
    if (failed_) return false;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    for (std::string& a : player_.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      close(p[0]);
      close(p[1]);
      return false;
    }
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec. Nothing of the parent but the
      // pipe stays open: a caller's line held by the player would outlive a hang-up.
      dup2(p[0], 0);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      close_range(3, ~0U, 0);
      // The program ignores SIGPIPE, and an ignored signal stays ignored across exec.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigaction(SIGPIPE, &dfl, nullptr);
      execv(player_.path.c_str(), argv.data());
      _exit(127);
    }
    close(p[0]);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    fd_ = p[1];
    pid_ = pid;
    wave_ = SquareWave(MonoMs());
    silent_since_ = MonoMs();
    return true;
  }

  void CatchUp() {
    buf_.clear();
    wave_.Generate(MonoMs() + kPcmLeadMs, buf_, size_t(kSpeakerRate));
    if (buf_.empty()) return;
    bytes_.resize(buf_.size() * 2);
    for (size_t i = 0; i < buf_.size(); ++i) {
      bytes_[2 * i] = uint8_t(buf_[i]);
      bytes_[2 * i + 1] = uint8_t(uint16_t(buf_[i]) >> 8);
    }
    ssize_t n = write(fd_, bytes_.data(), bytes_.size());
    // A full pipe drops the samples (the sound system is behind; waiting would stall the
    // program). A player that died ends this backend.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      failed_ = true;
      ClosePipe();
    }
  }

  void ClosePipe() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void Reap() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
  }

  PcmPlayer player_;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool failed_ = false;
  SquareWave wave_{0};
  int64_t silent_since_ = 0;
  std::vector<int16_t> buf_;
  std::vector<uint8_t> bytes_;
};

// Samples are written once this many have gathered, and at every tone change.
constexpr uint64_t kWavChunk = kSpeakerRate / 10;

class WavSpeaker : public SpeakerBackend {
 public:
  ~WavSpeaker() override { Close(); }
  bool Open(const std::string& path, std::string* error) {
    wave_ = SquareWave(MonoMs());
    return wav_.Open(path, error);
  }
  void Sound(unsigned hz) override {
    CatchUp();
    wave_.SetTone(hz);
  }
  void NoSound() override {
    CatchUp();
    wave_.SetTone(0);
  }
  void Service() override {
    if (wave_.SampleAt(MonoMs()) - wave_.SamplesDone() >= kWavChunk) CatchUp();
  }
  void Close() override {
    if (!wav_.IsOpen()) return;
    CatchUp();
    wav_.Close();
  }

 private:
  void CatchUp() {
    if (!wav_.IsOpen()) return;
    int64_t now = MonoMs();
    for (;;) {
      buf_.clear();
      if (wave_.Generate(now, buf_, 1 << 16) == 0) break;
      wav_.Append(buf_);
    }
  }
  SquareWave wave_{0};
  WavWriter wav_;
  std::vector<int16_t> buf_;
};

}  // namespace

std::unique_ptr<SpeakerBackend> OpenPcSpeaker() {
  int fd = -1;
  glob_t g{};
  if (glob("/dev/input/by-path/*pcspkr*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc && fd < 0; ++i) fd = OpenToneDevice(g.gl_pathv[i]);
  }
  globfree(&g);
  for (int i = 0; i < 32 && fd < 0; ++i) {
    char path[32];
    snprintf(path, sizeof path, "/dev/input/event%d", i);
    fd = OpenToneDevice(path);
  }
  if (fd >= 0) return std::make_unique<EvdevSpeaker>(fd);
  // The Linux console's own tone, when the sysop's terminal is one.
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty >= 0) {
    char type = 0;
    // KIOCSOUND needs the console's owner (or CAP_SYS_TTY_CONFIG): silence it once to see.
    if (ioctl(tty, KDGKBTYPE, &type) == 0 && ioctl(tty, KIOCSOUND, 0) == 0)
      return std::make_unique<ConsoleSpeaker>(tty);
    close(tty);
  }
  return nullptr;
}

bool FindPcmPlayer(PcmPlayer* p) {
  struct Candidate {
    const char* name;
    std::vector<std::string> args;
  };
  const Candidate kPlayers[] = {
      {"aplay", {"aplay", "-q", "-t", "raw", "-f", "S16_LE", "-r", "44100", "-c", "1", "-"}},
      {"pw-play", {"pw-play", "--rate", "44100", "--channels", "1", "--format", "s16", "-"}},
      {"pacat",
       {"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=1"}},
  };
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (const Candidate& c : kPlayers) {
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(start, end - start);
      if (!dir.empty() && dir[0] == '/') {
        std::string full = dir + "/" + c.name;
        if (access(full.c_str(), X_OK) == 0) {
          p->path = full;
          p->args = c.args;
          return true;
        }
      }
      start = end + 1;
    }
  }
  return false;
}

std::unique_ptr<SpeakerBackend> OpenPcm(const PcmPlayer& p) {
  return std::make_unique<PcmSpeaker>(p);
}

std::unique_ptr<SpeakerBackend> OpenWav(const std::string& path, std::string* error) {
  auto w = std::make_unique<WavSpeaker>();
  if (!w->Open(path, error)) return nullptr;
  return w;
}

namespace {
// No sound device at all: the sysop's terminal bell, rung once as a tone starts (a change
// of pitch while sounding, as in a sweep, is the same tone).
class TerminalBell : public SpeakerBackend {
 public:
  void Sound(unsigned) override {
    if (!on_) ConsoleBell();
    on_ = true;
  }
  void NoSound() override { on_ = false; }

 private:
  bool on_ = false;
};

// The PC speaker, else a sound player, else the terminal's bell: never an error.
void ChooseAuto() {
  std::unique_ptr<SpeakerBackend> backend = OpenPcSpeaker();
  PcmPlayer p;
  if (!backend && FindPcmPlayer(&p)) backend = OpenPcm(p);
  bool bell = !backend;
  if (bell) backend = std::make_unique<TerminalBell>();
  SpeakerAttach(std::move(backend), bell);
}

void Fail(const std::string& value, const std::string& reason) {
  AddMachineSettingError(SettingProblemLine("VANTOR_SPEAKER", value, reason));
}
}  // namespace

void SpeakerInit() {
  SpeakerShutdown();
  std::string v = GetSetting("VANTOR_SPEAKER");
  if (v.empty()) v = "auto";
  if (v == "none") return;
  if (v == "auto") {
    SpeakerAttachLater(ChooseAuto);  // nothing to report, so the search can wait
    return;
  }
  std::unique_ptr<SpeakerBackend> backend;
  if (v == "pcspkr") {
    backend = OpenPcSpeaker();
    if (!backend)
      Fail(v, "no PC speaker here (no input device with SND_TONE, and the terminal is not a "
              "Linux console)");
  } else if (v == "pcm") {
    PcmPlayer p;
    if (FindPcmPlayer(&p)) {
      backend = OpenPcm(p);
    } else {
      Fail(v, "no sound player (aplay, pw-play or pacat) on PATH");
    }
  } else if (v.compare(0, 4, "wav:") == 0) {
    std::string file = v.substr(4), error;
    backend = OpenWav(file, &error);
    if (!backend) Fail(v, "cannot create the file: " + error);
  }
  SpeakerAttach(std::move(backend), false);
}

}  // namespace machine
