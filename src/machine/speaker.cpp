// The speaker's tone, forwarded to its backend.
#include "machine/speaker.h"

#include "machine/idle.h"

namespace machine {

namespace {
std::unique_ptr<SpeakerBackend> g_backend;
bool g_hooked = false;
bool g_sounding = false;
ToneStartHook g_tone_hook = nullptr;

void ServiceFn(void*) {
  if (g_backend) g_backend->Service();
}

bool g_bell = false;
void (*g_choose)() = nullptr;

void Choose() {
  if (auto choose = g_choose) {
    // Cleared before the call, so a tone or query made from inside choose cannot start the search
    // again.
    g_choose = nullptr;
    choose();
  }
}
}  // namespace

void SpeakerAttach(std::unique_ptr<SpeakerBackend> backend, bool terminal_bell) {
  // Also drops a choice still pending from SpeakerAttachLater, so an explicit attach wins over it.
  SpeakerShutdown();
  g_backend = std::move(backend);
  g_bell = terminal_bell;
  if (g_backend) {
    AddServiceHook(ServiceFn, nullptr);
    g_hooked = true;
  }
}

void SpeakerAttachLater(void (*choose)()) {
  SpeakerShutdown();
  g_choose = choose;
  // If a tone or SpeakerIsTerminalBell runs the choice first, the deferred call finds g_choose
  // null and does nothing.
  DeferUntilRest(Choose);
}

void SetToneStartHook(ToneStartHook fn) { g_tone_hook = fn; }

void SpeakerSound(unsigned hz) {
  Choose();
  // Only the step from silence to tone counts: from silence, 440, 880, 0, 440 calls the hook
  // twice, at each 440.
  if (hz != 0 && !g_sounding && g_tone_hook) g_tone_hook();
  g_sounding = hz != 0;
  if (!g_backend) return;
  if (hz == 0) {
    g_backend->NoSound();
  } else {
    g_backend->Sound(hz);
  }
}

bool SpeakerIsTerminalBell() {
  Choose();
  return g_bell && g_backend;
}

// Leaves a pending choice alone, as silence needs no backend.
void SpeakerNoSound() {
  g_sounding = false;
  if (g_backend) g_backend->NoSound();
}

void SpeakerShutdown() {
  g_choose = nullptr;
  if (g_hooked) RemoveServiceHook(ServiceFn, nullptr);
  g_hooked = false;
  if (!g_backend) return;
  g_backend->NoSound();
  g_backend->Close();
  g_backend.reset();
}

}  // namespace machine
