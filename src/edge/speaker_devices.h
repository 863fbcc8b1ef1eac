// The speaker's sound devices: the PC speaker through the Linux input device (EV_SND,
// SND_TONE) or the console's KIOCSOUND, and a PCM square wave piped to a sound player.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "edge/speaker_wave.h"
#include "machine/speaker.h"

namespace machine {

// Reads VANTOR_SPEAKER and gives the speaker its backend: the PC speaker, a sound player,
// a WAV file, nothing, or (auto finding no sound device) the sysop's terminal bell.
void SpeakerInit();

// The PC speaker; null when this machine has none the process may use.
std::unique_ptr<SpeakerBackend> OpenPcSpeaker();

// A player for raw S16_LE 44100 Hz mono on its standard input, found on PATH.
struct PcmPlayer {
  std::string path;
  std::vector<std::string> args;
};
bool FindPcmPlayer(PcmPlayer* p);
std::unique_ptr<SpeakerBackend> OpenPcm(const PcmPlayer& p);

// The whole run into a WAV file; null with *error set when it cannot be created.
std::unique_ptr<SpeakerBackend> OpenWav(const std::string& path, std::string* error);

}  // namespace machine
