// The PC speaker as the programs drive it (on at a frequency, off), forwarding the tone to
// its sound backend; the Linux side supplies the backend (VANTOR_SPEAKER).
#pragma once

#include <memory>

namespace machine {

// The sound backend: where the speaker's tone is heard.
class SpeakerBackend {
 public:
  virtual ~SpeakerBackend() = default;
  virtual void Sound(unsigned hz) = 0;
  virtual void NoSound() = 0;
  // Called at every idle pass: samples as time passes.
  virtual void Service() {}
  virtual void Close() {}
};

// Gives the speaker its backend (null: silent), closing the one before. terminal_bell says
// the backend is the sysop's terminal bell, chosen because no sound device was found.
void SpeakerAttach(std::unique_ptr<SpeakerBackend> backend, bool terminal_bell);
// A backend looked for only when it may be needed: choose runs (and attaches what it
// finds) at the machine's first rest or at the first tone, whichever comes first, so a
// search of devices and players costs the caller's first byte nothing.
void SpeakerAttachLater(void (*choose)());

void SpeakerSound(unsigned hz);
void SpeakerNoSound();
// VANTOR_SPEAKER=auto found no sound device: tones ring the terminal's bell instead.
bool SpeakerIsTerminalBell();
// Ends the WAV file (header sizes written) and silences any device.
void SpeakerShutdown();

// Called when the tone starts after silence, whatever the backend (none included).
using ToneStartHook = void (*)();
void SetToneStartHook(ToneStartHook fn);

}  // namespace machine
