// Telnet decoding and option answers. Answers are sent only on a change of an option's
// state, so two sides can never loop on each other's replies.
#include "edge/telnet.h"

namespace machine {

using namespace telnet;

namespace {
void Reply(std::vector<uint8_t>& r, uint8_t verb, uint8_t opt) {
  r.push_back(kIac);
  r.push_back(verb);
  r.push_back(opt);
}
bool WeOffer(uint8_t opt) { return opt == kOptEcho || opt == kOptSga || opt == kOptBinary; }
bool WeAccept(uint8_t opt) {
  return opt == kOptBinary || opt == kOptSga || opt == kOptTtype || opt == kOptNaws;
}
void AskTerminalType(std::vector<uint8_t>& r) {
  for (uint8_t b : {kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe}) r.push_back(b);
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}
}  // namespace

void TelnetCodec::Start(std::vector<uint8_t>& replies) {
  us_[kOptEcho] = true;
  us_[kOptSga] = true;
  Reply(replies, kWill, kOptEcho);
  Reply(replies, kWill, kOptSga);
  asked_[kOptTtype] = asked_[kOptNaws] = true;
  Reply(replies, kDo, kOptTtype);
  Reply(replies, kDo, kOptNaws);
  // A host that negotiated with its caller before running the door left the client with
  // the option on, and such a client does not answer the DO again (RFC 1143): ask for
  // the name anyway. One that has the option off ignores the question.
  AskTerminalType(replies);
}

size_t TelnetCodec::Encode(uint8_t b, uint8_t out[2]) {
  out[0] = b;
  if (b != kIac) return 1;
  out[1] = kIac;
  return 2;
}

void TelnetCodec::OnCommand(State verb, uint8_t opt, std::vector<uint8_t>& replies) {
  switch (verb) {
    case State::kDo:
      if (!WeOffer(opt)) {
        Reply(replies, kWont, opt);
      } else if (!us_[opt]) {
        us_[opt] = true;
        Reply(replies, kWill, opt);
      }  // else: the answer to our own offer
      break;
    case State::kDont:
      if (us_[opt]) {
        us_[opt] = false;
        Reply(replies, kWont, opt);
      }
      break;
    case State::kWill:
      if (!WeAccept(opt)) {
        Reply(replies, kDont, opt);
      } else if (!him_[opt]) {
        him_[opt] = true;
        // The answer to our own request needs none back.
        if (!asked_[opt]) Reply(replies, kDo, opt);
        asked_[opt] = false;
        if (opt == kOptTtype && !types_final_) AskTerminalType(replies);
      }
      break;
    case State::kWont:
      if (opt == kOptTtype) types_final_ = true;
      asked_[opt] = false;
      if (him_[opt]) {
        him_[opt] = false;
        Reply(replies, kDont, opt);
      }
      break;
    default:
      break;
  }
}

void TelnetCodec::OnSubnegotiation(std::vector<uint8_t>& replies) {
  // Reports are taken whenever they come: the client may have turned the option on with
  // the host before the door ran, and then re-sends its size unasked.
  if (sb_.size() == 5 && sb_[0] == kOptNaws) {
    him_[kOptNaws] = true;
    cols_ = uint16_t(sb_[1] << 8 | sb_[2]);
    rows_ = uint16_t(sb_[3] << 8 | sb_[4]);
    return;
  }
  if (sb_.size() < 2 || sb_[0] != kOptTtype || sb_[1] != kTtypeIs || types_final_) return;
  him_[kOptTtype] = true;
  std::string name;
  for (size_t i = 2; i < sb_.size(); ++i) {
    // Names are printable ASCII; anything else would only confuse the log and matching.
    if (sb_[i] > ' ' && sb_[i] < 0x7F) name += char(sb_[i]);
  }
  // RFC 1091: the client cycles through its list and sends its last name again at the
  // end (some start over); either way a name seen before ends the list.
  for (const std::string& t : types_) {
    if (SameName(t, name)) {
      types_final_ = true;
      return;
    }
  }
  types_.push_back(name);
  if (types_.size() >= kMaxTypes) {
    types_final_ = true;
    return;
  }
  AskTerminalType(replies);
}

size_t TelnetCodec::Decode(const uint8_t* in, size_t n, uint8_t* out,
                           std::vector<uint8_t>& replies) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else if ((b == 0 || b == '\n') && after_cr_) {
          after_cr_ = false;  // CR NUL and CR LF (RFC 854's end of line) are one Enter
        } else {
          out[o++] = b;
          after_cr_ = (b == '\r');
        }
        break;
      case State::kIac:
        state_ = State::kData;
        if (b == kIac) {
          out[o++] = kIac;
          after_cr_ = false;
        } else if (b == kWill) {
          state_ = State::kWill;
        } else if (b == kWont) {
          state_ = State::kWont;
        } else if (b == kDo) {
          state_ = State::kDo;
        } else if (b == kDont) {
          state_ = State::kDont;
        } else if (b == kSb) {
          sb_.clear();
          state_ = State::kSb;
        }  // NOP, GA, AYT and the other commands carry nothing for the door
        break;
      case State::kWill:
      case State::kWont:
      case State::kDo:
      case State::kDont:
        OnCommand(state_, b, replies);
        state_ = State::kData;
        break;
      case State::kSb:
        if (b == kIac) {
          state_ = State::kSbIac;
        } else if (sb_.size() < kSbMax) {
          sb_.push_back(b);
        }
        break;
      case State::kSbIac:
        if (b == kSe) {
          state_ = State::kData;
          OnSubnegotiation(replies);
        } else {
          if (b == kIac && sb_.size() < kSbMax) sb_.push_back(b);
          state_ = State::kSb;
        }
        break;
    }
  }
  return o;
}

}  // namespace machine
