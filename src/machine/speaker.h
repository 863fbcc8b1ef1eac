// The PC speaker's Linux edge: the console's tone device, a PCM square wave through the
// sound system, a WAV file, or nothing (VANTOR_SPEAKER).
#pragma once

namespace machine {

void SpeakerInit();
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
