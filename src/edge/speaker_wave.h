// The speaker as samples: a square wave at the set frequency, silence while off, timed by
// the machine clock (so a virtual clock makes exact durations), and the WAV file writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

constexpr int kSpeakerRate = 44100;
constexpr int16_t kSpeakerAmplitude = 8000;

class SquareWave {
 public:
  explicit SquareWave(int64_t start_ms) : start_ms_(start_ms) {}
  // Sets the tone from now on (0 = silent); the samples before now keep the old tone.
  // Call Generate up to now first.
  void SetTone(unsigned hz);
  unsigned Tone() const { return hz_; }
  // Appends the samples from the last one generated up to time now_ms, at most max.
  size_t Generate(int64_t now_ms, std::vector<int16_t>& out, size_t max);
  uint64_t SamplesDone() const { return done_; }
  uint64_t SampleAt(int64_t now_ms) const;

 private:
  int64_t start_ms_;
  uint64_t done_ = 0;
  uint64_t tone_start_ = 0;  // sample index where the current tone began
  unsigned hz_ = 0;
};

// A mono 16-bit PCM WAV file at 44100 Hz, its sizes kept right in the header as it grows.
class WavWriter {
 public:
  bool Open(const std::string& path, std::string* error);
  void Append(const std::vector<int16_t>& samples);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Samples() const { return samples_; }

 private:
  void PatchHeader();
  int fd_ = -1;
  uint64_t samples_ = 0;
  uint64_t since_patch_ = 0;
};

}  // namespace machine
