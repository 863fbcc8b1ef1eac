// VANTOR_SPEAKER: picks the speaker backend and forwards the tone to it.
#include "machine/speaker.h"

#include <cstdlib>
#include <string>

#include "machine/console.h"
#include "machine/idle.h"
#include "machine/machine.h"
#include "machine/settings.h"
#include "machine/speaker_devices.h"

namespace machine {

namespace {
std::unique_ptr<SpeakerBackend> g_backend;
bool g_hooked = false;
bool g_sounding = false;
ToneStartHook g_tone_hook = nullptr;

void ServiceFn(void*) {
  if (g_backend) g_backend->Service();
}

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
bool g_bell = false;

void Fail(const std::string& value, const std::string& reason) {
  AddMachineSettingError(SettingProblemLine("VANTOR_SPEAKER", value, reason));
}
}  // namespace

void SpeakerInit() {
  SpeakerShutdown();
  g_bell = false;
  std::string v = GetSetting("VANTOR_SPEAKER");
  if (v.empty()) v = "auto";
  if (v == "none") return;
  if (v == "auto") {
    g_backend = OpenPcSpeaker();
    PcmPlayer p;
    if (!g_backend && FindPcmPlayer(&p)) g_backend = OpenPcm(p);
    if (!g_backend) {
      g_backend = std::make_unique<TerminalBell>();
      g_bell = true;
    }
  } else if (v == "pcspkr") {
    g_backend = OpenPcSpeaker();
    if (!g_backend)
      Fail(v, "no PC speaker here (no input device with SND_TONE, and the terminal is not a "
              "Linux console)");
  } else if (v == "pcm") {
    PcmPlayer p;
    if (FindPcmPlayer(&p)) {
      g_backend = OpenPcm(p);
    } else {
      Fail(v, "no sound player (aplay, pw-play or pacat) on PATH");
    }
  } else if (v.compare(0, 4, "wav:") == 0) {
    std::string file = v.substr(4), error;
    g_backend = OpenWav(file, &error);
    if (!g_backend) Fail(v, "cannot create the file: " + error);
  }
  if (g_backend) {
    AddServiceHook(ServiceFn, nullptr);
    g_hooked = true;
  }
}

void SetToneStartHook(ToneStartHook fn) { g_tone_hook = fn; }

void SpeakerSound(unsigned hz) {
  if (hz != 0 && !g_sounding && g_tone_hook) g_tone_hook();
  g_sounding = hz != 0;
  if (!g_backend) return;
  if (hz == 0) {
    g_backend->NoSound();
  } else {
    g_backend->Sound(hz);
  }
}

bool SpeakerIsTerminalBell() { return g_bell && g_backend; }

void SpeakerNoSound() {
  g_sounding = false;
  if (g_backend) g_backend->NoSound();
}

void SpeakerShutdown() {
  if (g_hooked) RemoveServiceHook(ServiceFn, nullptr);
  g_hooked = false;
  if (!g_backend) return;
  g_backend->NoSound();
  g_backend->Close();
  g_backend.reset();
}

}  // namespace machine
