// The telnet layer on its own: the door's offers, the answer to each kind of request,
// the data bytes that survive decoding, and two doors' codecs settling without a loop.
#include "machine/telnet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace machine;
using namespace machine::telnet;

// Feeds hand-written byte sequences to the codec and compares two results: the data that comes out
// and the negotiation replies. Bytes builds the sequences from ints, so that characters and telnet
// codes can be mixed, and Decode wraps the codec's buffer call for the tests. Start comes first
// wherever answers are checked, because what counts as a change depends on the offers already
// made. The last test wires two codecs together, each one's replies being the other's input.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// Relies on decoding never yielding more bytes than it was given. The spare byte keeps the buffer
// non-empty for empty input, and building the string from a length keeps any NUL in the data.
std::string Decode(TelnetCodec& c, const std::vector<uint8_t>& in, std::vector<uint8_t>& replies) {
  std::vector<uint8_t> out(in.size() + 1);
  size_t n = c.Decode(in.data(), in.size(), out.data(), replies);
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

TEST(TelnetCodecTest, OffersEchoAndSuppressGoAhead) {
  TelnetCodec c;
  std::vector<uint8_t> offers;
  c.Start(offers);
  EXPECT_EQ(Bytes({kIac, kWill, kOptEcho, kIac, kWill, kOptSga}), offers);
  // Already on before the peer has answered, which is why a DO for it later is no change and gets
  // no reply.
  EXPECT_TRUE(c.LocalEnabled(kOptEcho));
  EXPECT_TRUE(c.LocalEnabled(kOptSga));
  EXPECT_FALSE(c.LocalEnabled(kOptBinary));
}

// Each row: what the peer sends after the door's offers, and the door's answer.
TEST(TelnetCodecTest, AnswersEachRequestOnceAndOnlyOnAChange) {
  constexpr int kTtype = 24, kNaws = 31;
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    std::vector<uint8_t> reply;
  };
  const Case cases[] = {
      {"agreeing to our offers needs no answer",
       Bytes({kIac, kDo, kOptEcho, kIac, kDo, kOptSga}), {}},
      {"binary asked of us is taken", Bytes({kIac, kDo, kOptBinary}),
       Bytes({kIac, kWill, kOptBinary})},
      {"binary offered by the peer is taken", Bytes({kIac, kWill, kOptBinary}),
       Bytes({kIac, kDo, kOptBinary})},
      {"go-ahead suppression offered by the peer is taken", Bytes({kIac, kWill, kOptSga}),
       Bytes({kIac, kDo, kOptSga})},
      {"the same offer twice is answered once",
       Bytes({kIac, kWill, kOptBinary, kIac, kWill, kOptBinary}), Bytes({kIac, kDo, kOptBinary})},
      {"other options offered are refused", Bytes({kIac, kWill, kTtype}),
       Bytes({kIac, kDont, kTtype})},
      {"other options asked are refused", Bytes({kIac, kDo, kNaws}), Bytes({kIac, kWont, kNaws})},
      {"echo withdrawn once", Bytes({kIac, kDont, kOptEcho, kIac, kDont, kOptEcho}),
       Bytes({kIac, kWont, kOptEcho})},
      {"a peer option never on needs no answer when withdrawn", Bytes({kIac, kWont, kOptBinary}),
       {}},
      {"binary on and off again",
       Bytes({kIac, kWill, kOptBinary, kIac, kWont, kOptBinary}),
       Bytes({kIac, kDo, kOptBinary, kIac, kDont, kOptBinary})},
  };
  for (const Case& c : cases) {
    // A new codec for each row, since options switched by one row would alter the answers in the
    // next.
    TelnetCodec codec;
    std::vector<uint8_t> replies;
    codec.Start(replies);
    // Drops the opening offers, leaving only the answers to compare.
    replies.clear();
    EXPECT_EQ("", Decode(codec, c.in, replies)) << c.what;
    EXPECT_EQ(c.reply, replies) << c.what;
  }
}

TEST(TelnetCodecTest, DataBytesWholeAndSplitAtEveryByte) {
  struct Case {
    std::vector<uint8_t> in;
    std::string data;
  };
  // The subnegotiation rows check where a block ends: a doubled IAC, even with 'S' after it, is
  // still content, and only IAC SE closes it. The literal "a\xFF" "b" is in two parts because the
  // hex escape would otherwise take the b as a digit.
  const Case cases[] = {
      {Bytes({'a', kIac, kIac, 'b'}), "a\xFF" "b"},
      {Bytes({'x', '\r', 0, 'y'}), "x\ry"},
      {Bytes({'\r', '\n', 0}), std::string("\r\n\0", 3)},  // NUL after LF is data
      {Bytes({0, 'z'}), std::string("\0z", 2)},
      {Bytes({'\r', kIac, kIac}), "\r\xFF"},
      {Bytes({'p', kIac, 241, kIac, 249, 'q'}), "pq"},  // NOP and GA carry nothing
      {Bytes({kIac, kSb, 24, 1, kIac, kIac, 'S', kIac, kSe, 'k'}), "k"},
      {Bytes({kIac, kSb, 24, kIac, 'x', 'y', kIac, kSe, '!'}), "!"},
  };
  for (const Case& c : cases) {
    TelnetCodec whole;
    std::vector<uint8_t> r;
    EXPECT_EQ(c.data, Decode(whole, c.in, r));
    TelnetCodec split;
    std::string got;
    // One byte a call, so the codec itself must remember a pending IAC, a CR or an open
    // subnegotiation from one call to the next.
    for (uint8_t b : c.in) got += Decode(split, {b}, r);
    EXPECT_EQ(c.data, got);
  }
}

TEST(TelnetCodecTest, EncodeDoublesOnlyIac) {
  uint8_t out[2];
  // An int counter, as a uint8_t would wrap at 255 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    size_t n = TelnetCodec::Encode(uint8_t(b), out);
    EXPECT_EQ(b == kIac ? 2u : 1u, n);
    EXPECT_EQ(b, out[0]);
    if (n == 2) {
      EXPECT_EQ(kIac, out[1]);
    }
  }
}

// Two doors on one connection both offer echo; their answers must die out.
TEST(TelnetCodecTest, TwoCodecsSettleWithoutLooping) {
  TelnetCodec a, b;
  std::vector<uint8_t> to_b, to_a;
  a.Start(to_b);
  b.Start(to_a);
  int rounds = 0;
  // Both sides decode before either reply is handed over, so each round is a simultaneous
  // exchange. The cap turns an endless loop into a failure instead of a hang.
  while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
    std::vector<uint8_t> next_a, next_b;
    Decode(b, to_b, next_a);
    Decode(a, to_a, next_b);
    to_a = next_a;
    to_b = next_b;
    ++rounds;
  }
  EXPECT_LT(rounds, 10);
  EXPECT_TRUE(a.LocalEnabled(kOptSga));
  // The peer's own offer was accepted too, so go-ahead is suppressed in both directions.
  EXPECT_TRUE(a.RemoteEnabled(kOptSga));
}

}  // namespace
