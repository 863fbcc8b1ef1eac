// VANTOR_SPEAKER: picks the speaker backend and forwards the tone to it.
#include "machine/speaker.h"

#include <cstdlib>
#include <string>

#include "machine/idle.h"
#include "machine/machine.h"
#include "machine/speaker_devices.h"

namespace machine {

namespace {
std::unique_ptr<SpeakerBackend> g_backend;
bool g_hooked = false;

void ServiceFn(void*) {
  if (g_backend) g_backend->Service();
}

// Only records the error; g_backend stays null, so the program runs on without sound.
void Fail(const std::string& value, const std::string& reason) {
  AddMachineSettingError("VANTOR_SPEAKER=" + value + ": " + reason);
}
}  // namespace

// Shutting down first closes the old backend and removes its hook, so a repeated call does not
// register the hook twice.
void SpeakerInit() {
  SpeakerShutdown();
  const char* env = std::getenv("VANTOR_SPEAKER");
  // An unset and an empty variable both mean "auto".
  std::string v = env && *env ? env : "auto";
  if (v == "none") return;
  if (v == "auto") {
    g_backend = OpenPcSpeaker();
    PcmPlayer p;
    // The player is looked for only when no tone device opened. If neither exists, "auto" stays
    // silent without an error, unlike the explicit settings below.
    if (!g_backend && FindPcmPlayer(&p)) g_backend = OpenPcm(p);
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
    // "wav:out.wav" gives the file "out.wav"; a bare "wav:" leaves an empty name and is reported.
    std::string file = v.substr(4), error;
    if (file.empty()) {
      Fail(v, "no file name");
    } else {
      g_backend = OpenWav(file, &error);
      if (!g_backend) Fail(v, "cannot create the file: " + error);
    }
  } else {
    Fail(v, "unknown value (auto, pcspkr, pcm, wav:FILE, none)");
  }
  if (g_backend) {
    AddServiceHook(ServiceFn, nullptr);
    g_hooked = true;
  }
}

void SpeakerSound(unsigned hz) {
  if (!g_backend) return;
  // Zero means silence here, so backends are not asked to sound a tone of 0 Hz through this path.
  if (hz == 0) {
    g_backend->NoSound();
  } else {
    g_backend->Sound(hz);
  }
}

void SpeakerNoSound() {
  if (g_backend) g_backend->NoSound();
}

// The hook goes first, then the backend is silenced, closed and freed. A second call finds the
// flag false and the pointer null and does nothing, which lets SpeakerInit call this
// unconditionally.
void SpeakerShutdown() {
  if (g_hooked) RemoveServiceHook(ServiceFn, nullptr);
  g_hooked = false;
  if (!g_backend) return;
  g_backend->NoSound();
  g_backend->Close();
  g_backend.reset();
}

}  // namespace machine
