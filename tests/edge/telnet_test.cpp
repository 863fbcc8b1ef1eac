// The telnet layer on its own: the door's offers, the answer to each kind of request,
// the data bytes that survive decoding, the terminal type and window size the client
// tells, and two doors' codecs settling without a loop.
#include "edge/telnet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace machine;
using namespace machine::telnet;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

std::string Decode(TelnetCodec& c, const std::vector<uint8_t>& in, std::vector<uint8_t>& replies) {
  std::vector<uint8_t> out(in.size() + 1);
  size_t n = c.Decode(in.data(), in.size(), out.data(), replies);
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

TEST(TelnetCodecTest, OffersEchoAndSuppressGoAheadAndAsksTerminalTypeAndSize) {
  TelnetCodec c;
  std::vector<uint8_t> offers;
  c.Start(offers);
  EXPECT_EQ(Bytes({kIac, kWill, kOptEcho, kIac, kWill, kOptSga, kIac, kDo, kOptTtype, kIac,
                   kDo, kOptNaws, kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe}),
            offers);
  EXPECT_TRUE(c.LocalEnabled(kOptEcho));
  EXPECT_TRUE(c.LocalEnabled(kOptSga));
  EXPECT_FALSE(c.LocalEnabled(kOptBinary));
}

// Each row: what the peer sends after the door's offers, and the door's answer.
TEST(TelnetCodecTest, AnswersEachRequestOnceAndOnlyOnAChange) {
  constexpr int kEnviron = 39, kLinemode = 34;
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
      {"other options offered are refused", Bytes({kIac, kWill, kEnviron}),
       Bytes({kIac, kDont, kEnviron})},
      {"other options asked are refused", Bytes({kIac, kDo, kLinemode}),
       Bytes({kIac, kWont, kLinemode})},
      {"the window size asked of us is refused", Bytes({kIac, kDo, kOptNaws}),
       Bytes({kIac, kWont, kOptNaws})},
      {"agreeing to tell the window size needs no answer", Bytes({kIac, kWill, kOptNaws}), {}},
      {"agreeing to tell the terminal type is answered by asking the first name",
       Bytes({kIac, kWill, kOptTtype}), Bytes({kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe})},
      {"refusing the terminal type needs no answer", Bytes({kIac, kWont, kOptTtype}), {}},
      {"echo withdrawn once", Bytes({kIac, kDont, kOptEcho, kIac, kDont, kOptEcho}),
       Bytes({kIac, kWont, kOptEcho})},
      {"a peer option never on needs no answer when withdrawn", Bytes({kIac, kWont, kOptBinary}),
       {}},
      {"binary on and off again",
       Bytes({kIac, kWill, kOptBinary, kIac, kWont, kOptBinary}),
       Bytes({kIac, kDo, kOptBinary, kIac, kDont, kOptBinary})},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    std::vector<uint8_t> replies;
    codec.Start(replies);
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
  const Case cases[] = {
      {Bytes({'a', kIac, kIac, 'b'}), "a\xFF" "b"},
      {Bytes({'x', '\r', 0, 'y'}), "x\ry"},
      {Bytes({'\r', '\n', 0}), std::string("\r\0", 2)},  // CR LF is CR; NUL after it is data
      {Bytes({'a', '\n', '\n'}), "a\n\n"},                  // a lone LF stays
      {Bytes({'\r', '\r', '\n', 'b'}), "\r\rb"},
      {Bytes({'\r', kIac, kIac, '\n'}), "\r\xFF\n"},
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
    for (uint8_t b : c.in) got += Decode(split, {b}, r);
    EXPECT_EQ(c.data, got);
  }
}

std::vector<uint8_t> TypeIs(const std::string& name) {
  std::vector<uint8_t> v = Bytes({kIac, kSb, kOptTtype, kTtypeIs});
  v.insert(v.end(), name.begin(), name.end());
  v.push_back(kIac);
  v.push_back(kSe);
  return v;
}

// The client's names are asked for one by one until one comes again (RFC 1091), each
// kept as sent; a refusal or a repeat ends the list.
TEST(TelnetCodecTest, TerminalTypesAreCycledUntilOneRepeats) {
  const std::vector<uint8_t> send = Bytes({kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe});
  struct Case {
    const char* what;
    std::vector<std::string> sent;
    std::vector<std::string> kept;
    int asks;  // SEND requests after the first
    bool final_;
  };
  const Case cases[] = {
      {"one name, then the same again", {"XTERM-256COLOR", "XTERM-256COLOR"},
       {"XTERM-256COLOR"}, 1, true},
      {"two names, the last repeated", {"SYNCTERM", "ANSI", "ANSI"}, {"SYNCTERM", "ANSI"}, 2,
       true},
      {"a list that starts over, in another case", {"xterm", "VT100", "XTERM"},
       {"xterm", "VT100"}, 2, true},
      {"still answering", {"A", "B"}, {"A", "B"}, 2, false},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    std::vector<uint8_t> r;
    codec.Start(r);
    r.clear();
    Decode(codec, Bytes({kIac, kWill, kOptTtype}), r);
    EXPECT_EQ(send, r) << c.what;
    int asks = 0;
    for (const std::string& name : c.sent) {
      std::vector<uint8_t> in = TypeIs(name), replies;
      // Split at every byte: the subnegotiation survives it.
      for (uint8_t b : in) Decode(codec, {b}, replies);
      if (replies == send) ++asks;
      else EXPECT_TRUE(replies.empty()) << c.what;
    }
    EXPECT_EQ(c.kept, codec.TerminalTypes()) << c.what;
    EXPECT_EQ(c.asks, asks) << c.what;
    EXPECT_EQ(c.final_, codec.TerminalTypesFinal()) << c.what;
  }
  TelnetCodec refused;
  std::vector<uint8_t> r;
  refused.Start(r);
  Decode(refused, Bytes({kIac, kWont, kOptTtype}), r);
  EXPECT_TRUE(refused.TerminalTypesFinal());
  EXPECT_TRUE(refused.TerminalTypes().empty());
}

// A client the host already asked has the option on: it answers the opening request
// with its name and never agrees again.
TEST(TelnetCodecTest, NamesComeWithoutAgreementWhenTheHostAskedFirst) {
  const std::vector<uint8_t> send = Bytes({kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe});
  TelnetCodec codec;
  std::vector<uint8_t> r;
  codec.Start(r);
  r.clear();
  Decode(codec, TypeIs("XTERM-256COLOR"), r);
  EXPECT_EQ(send, r);
  r.clear();
  Decode(codec, TypeIs("XTERM-256COLOR"), r);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(std::vector<std::string>{"XTERM-256COLOR"}, codec.TerminalTypes());
  EXPECT_TRUE(codec.TerminalTypesFinal());
  EXPECT_TRUE(codec.RemoteEnabled(kOptTtype));
}

TEST(TelnetCodecTest, WindowSizeIsTakenFromTheLastReport) {
  TelnetCodec c;
  std::vector<uint8_t> r;
  c.Start(r);
  // A client that agreed with the host before the door ran reports without a WILL.
  Decode(c, Bytes({kIac, kSb, kOptNaws, 0, 100, 0, 30, kIac, kSe}), r);
  EXPECT_EQ(100, c.WindowCols());
  Decode(c, Bytes({kIac, kWill, kOptNaws, kIac, kSb, kOptNaws, 0, 80, 0, 24, kIac, kSe}), r);
  EXPECT_EQ(80, c.WindowCols());
  EXPECT_EQ(24, c.WindowRows());
  // 255 columns: the byte is doubled on the wire.
  Decode(c, Bytes({kIac, kSb, kOptNaws, 0, kIac, kIac, 1, 0, kIac, kSe}), r);
  EXPECT_EQ(255, c.WindowCols());
  EXPECT_EQ(256, c.WindowRows());
}

TEST(TelnetCodecTest, EncodeDoublesOnlyIac) {
  uint8_t out[2];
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
  EXPECT_TRUE(a.RemoteEnabled(kOptSga));
}

}  // namespace
