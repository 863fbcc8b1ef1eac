// The speaker as a WAV file on the machine clock (a tone of the set frequency and
// length, silence between), and the choice of backend: `auto` never fails a run.
#include "edge/speaker_devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/settings.h"
#include "edge/speaker_wave.h"

namespace {

// Runs the speaker on a virtual clock, so tones last exact numbers of milliseconds without
// waiting, and selects the backend through VANTOR_SPEAKER before each SpeakerInit. For the WAV
// backend the file is read back after SpeakerShutdown, its header checked, and its samples cut
// into bursts whose start, length and frequency are compared with the calls made. The other tests
// compare the count of setting errors before and after starting. The fixture gives each test its
// own directory and puts the environment and clock back.
struct Burst {
  size_t start, length;  // samples
  double hz;
};

// WAV numbers are little-endian: the bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The non-silent stretches of the samples, with the frequency their sign changes give.
std::vector<Burst> Bursts(const std::vector<int16_t>& s) {
  std::vector<Burst> r;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == 0) {
      ++i;
      continue;
    }
    size_t start = i, changes = 0;
    bool pos = s[i] > 0;
    // A single zero sample ends the burst, so this only suits a wave that jumps between signs
    // without touching zero.
    for (; i < s.size() && s[i] != 0; ++i) {
      if ((s[i] > 0) != pos) ++changes;
      pos = s[i] > 0;
    }
    size_t len = i - start;
    // n sign changes separate n + 1 half cycles. One change in 220 samples is one cycle, and 44100
    // / 220 gives about 200.5 Hz.
    r.push_back({start, len, (changes + 1) / 2.0 * machine::kSpeakerRate / len});
  }
  return r;
}

class SpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::UseVirtualClock(machine::LocalDateTime{});
    // mkdtemp writes the chosen name into its argument, so this must be a writable array.
    char d[] = "/tmp/vantor-spk-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir_ = d;
    const char* p = getenv("PATH");
    old_path_ = p ? p : "";
  }
  void TearDown() override {
    // Needed here too, since a failed ASSERT leaves the test before its own shutdown; it comes
    // before the directory is removed.
    machine::SpeakerShutdown();
    unsetenv("VANTOR_SPEAKER");
    setenv("PATH", old_path_.c_str(), 1);
    machine::UseRealClock();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  std::string dir_, old_path_;
};

TEST_F(SpeakerTest, WavHoldsEachToneAtItsFrequencyAndLength) {
  std::string wav = dir_ + "/t.wav";
  setenv("VANTOR_SPEAKER", ("wav:" + wav).c_str(), 1);
  size_t errors = machine::MachineSettingErrors().size();
  machine::SpeakerInit();
  EXPECT_EQ(machine::MachineSettingErrors().size(), errors);
  machine::AdvanceVirtualClock(100);
  machine::SpeakerSound(1500);
  machine::AdvanceVirtualClock(5600);
  machine::SpeakerNoSound();
  machine::AdvanceVirtualClock(200);
  machine::SpeakerSound(200);  // the short beep
  machine::AdvanceVirtualClock(5);
  machine::SpeakerSound(0);
  machine::AdvanceVirtualClock(50);
  machine::SpeakerShutdown();

  std::ifstream f(wav, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U32(b, 24), 44100u);
  EXPECT_EQ(uint8_t(b[22]), 1);   // mono
  EXPECT_EQ(uint8_t(b[34]), 16);  // bits
  EXPECT_EQ(b.substr(36, 4), "data");
  uint32_t data = U32(b, 40);
  ASSERT_EQ(b.size(), 44u + data);
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // data.
  EXPECT_EQ(U32(b, 4), 36u + data);
  // The whole run: 5955 ms of samples.
  EXPECT_EQ(data / 2, 5955u * 44100 / 1000);
  std::vector<int16_t> s(data / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(uint16_t(uint8_t(b[44 + 2 * i]) | uint8_t(b[45 + 2 * i]) << 8));
  std::vector<Burst> bursts = Bursts(s);
  ASSERT_EQ(bursts.size(), 2u);
  // The 100 ms of silence before the first tone are 4410 samples.
  EXPECT_EQ(bursts[0].start, 4410u);
  EXPECT_EQ(bursts[0].length, 5600u * 44100 / 1000);
  EXPECT_NEAR(bursts[0].hz, 1500, 2);
  // 5 ms are 220.5 samples, cut to 220 by the integer division; with a single cycle to measure,
  // the frequency below gets a wider tolerance.
  EXPECT_EQ(bursts[1].length, 5u * 44100 / 1000);
  EXPECT_NEAR(bursts[1].hz, 200, 20);
}

TEST_F(SpeakerTest, AutoWithNothingToSoundIsSilentAndNoError) {
  // No player on PATH; a PC speaker device is not there for an unprivileged test either
  // way, and whichever is found, nothing may be reported or fail.
  setenv("PATH", dir_.c_str(), 1);
  for (const char* v : {"auto", "", "none"}) {
    setenv("VANTOR_SPEAKER", v, 1);
    // Counted anew in each round, so that only errors from this value matter.
    size_t errors = machine::MachineSettingErrors().size();
    machine::SpeakerInit();
    machine::SpeakerSound(1500);
    machine::AdvanceVirtualClock(20);
    machine::SpeakerNoSound();
    machine::SpeakerShutdown();
    EXPECT_EQ(machine::MachineSettingErrors().size(), errors) << v;
  }
}

TEST_F(SpeakerTest, ExplicitBackendThatCannotWorkIsReported) {
  // The fresh directory holds no programs, so no player can be found whatever the host has
  // installed.
  setenv("PATH", dir_.c_str(), 1);
  struct {
    std::string value;
    const char* says;
  } cases[] = {{"pcm", "no sound player"},
               {"wav:", "no file name"},
               {"wav:" + dir_ + "/no/such/dir/x.wav", "cannot create"},
               {"beeper", "unknown value"}};
  for (const auto& c : cases) {
    setenv("VANTOR_SPEAKER", c.value.c_str(), 1);
    size_t errors = machine::MachineSettingErrors().size();
    machine::SpeakerInit();
    // Must stop the test on a mismatch: back() below would otherwise read an older error, or an
    // empty list.
    ASSERT_EQ(machine::MachineSettingErrors().size(), errors + 1) << c.value;
    EXPECT_NE(machine::MachineSettingErrors().back().find(c.says), std::string::npos)
        << machine::MachineSettingErrors().back();
    machine::SpeakerShutdown();
  }
}

}  // namespace
