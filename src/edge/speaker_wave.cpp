// Square-wave samples and the WAV writer.
#include "edge/speaker_wave.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "edge/write_all.h"

namespace machine {

namespace {
// The data chunk must stay inside the 32-bit RIFF sizes.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;
// Inaudible tones (and those the 8253 timer cannot make) give silence.
constexpr unsigned kMinHz = 19, kMaxHz = 20000;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace

uint64_t SquareWave::SampleAt(int64_t now_ms) const {
  int64_t ms = now_ms - start_ms_;
  if (ms < 0) ms = 0;
  return uint64_t(ms) * kSpeakerRate / 1000;
}

void SquareWave::SetTone(unsigned hz) {
  if (hz < kMinHz || hz > kMaxHz) hz = 0;
  if (hz == hz_) return;
  hz_ = hz;
  tone_start_ = done_;
}

size_t SquareWave::Generate(int64_t now_ms, std::vector<int16_t>& out, size_t max) {
  uint64_t target = SampleAt(now_ms);
  size_t n = 0;
  while (done_ < target && n < max) {
    int16_t v = 0;
    if (hz_) {
      // Half periods since the tone began, counted exactly: no drift over long tones.
      uint64_t half = (done_ - tone_start_) * 2 * hz_ / kSpeakerRate;
      v = (half & 1) ? int16_t(-kSpeakerAmplitude) : kSpeakerAmplitude;
    }
    out.push_back(v);
    ++done_;
    ++n;
  }
  return n;
}

bool WavWriter::Open(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  uint8_t h[44] = {};
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, 1);  // mono
  Put32(h + 24, kSpeakerRate);
  Put32(h + 28, kSpeakerRate * 2);
  Put16(h + 32, 2);
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, 0);
  if (!WriteAll(fd_, h, sizeof h)) {
    if (error) *error = std::strerror(errno ? errno : EIO);
    close(fd_);
    fd_ = -1;
    return false;
  }
  samples_ = 0;
  return true;
}

void WavWriter::Append(const std::vector<int16_t>& samples) {
  if (fd_ < 0 || samples.empty()) return;
  size_t n = samples.size();
  if ((samples_ + n) * 2 > kMaxDataBytes) n = size_t(kMaxDataBytes / 2 - samples_);
  std::vector<uint8_t> bytes(n * 2);
  for (size_t i = 0; i < n; ++i) Put16(&bytes[i * 2], uint16_t(samples[i]));
  if (!WriteAll(fd_, bytes.data(), bytes.size())) {
    // Disk full or the like: keep what is there, and a header that matches it.
    PatchHeader();
    close(fd_);
    fd_ = -1;
    return;
  }
  samples_ += n;
  since_patch_ += n;
  // Sizes kept current about once a second, so a run that is killed leaves a usable file.
  if (since_patch_ >= uint64_t(kSpeakerRate)) PatchHeader();
}

void WavWriter::PatchHeader() {
  since_patch_ = 0;
  uint8_t b[4];
  uint32_t data = uint32_t(samples_ * 2);
  Put32(b, 36 + data);
  ssize_t r = pwrite(fd_, b, 4, 4);
  Put32(b, data);
  r = pwrite(fd_, b, 4, 40);
  (void)r;
}

void WavWriter::Close() {
  if (fd_ < 0) return;
  PatchHeader();
  close(fd_);
  fd_ = -1;
}

}  // namespace machine
