// The telnet layer of a line: IAC escaping on the way out, option negotiation stripped
// and answered on the way in. The door offers to echo and to suppress go-ahead, takes
// binary and suppress-go-ahead from either side, asks the caller's terminal type (each
// name the client offers, until one repeats) and window size, and refuses every other
// option. On the way in, CR LF and CR NUL are a bare CR (the caller's Enter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace machine {

namespace telnet {
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
constexpr uint8_t kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3, kOptTtype = 24, kOptNaws = 31;
constexpr uint8_t kTtypeIs = 0, kTtypeSend = 1;
}  // namespace telnet

class TelnetCodec {
 public:
  // The door's opening offers, sent when the connection starts, and the request for the
  // first terminal name.
  void Start(std::vector<uint8_t>& replies);
  // Turns line bytes into data (written to out, at most n bytes) and appends the
  // answers to the peer's negotiation to replies. State survives split input.
  size_t Decode(const uint8_t* in, size_t n, uint8_t* out, std::vector<uint8_t>& replies);
  // One data byte as it goes on the line: 1 byte, or IAC IAC for 0xFF.
  static size_t Encode(uint8_t b, uint8_t out[2]);

  bool LocalEnabled(uint8_t opt) const { return us_[opt]; }
  bool RemoteEnabled(uint8_t opt) const { return him_[opt]; }

  // The terminal names the client has offered, in its order, as it sent them.
  const std::vector<std::string>& TerminalTypes() const { return types_; }
  // No further name will come: the client refused the option, repeated a name, or
  // offered as many as are kept.
  bool TerminalTypesFinal() const { return types_final_; }
  // The client's window from its last size report; 0 x 0 until one came.
  uint16_t WindowCols() const { return cols_; }
  uint16_t WindowRows() const { return rows_; }

  // Subnegotiations longer than this are cut; so are names.
  static constexpr size_t kSbMax = 64;
  static constexpr size_t kMaxTypes = 8;
  // Answers are no longer than what they answer, except that the client's agreement to
  // tell its terminal type (3 bytes) is answered once by the 6-byte request for a name.
  static constexpr size_t kAnswerExcess = 3;

 private:
  enum class State { kData, kIac, kWill, kWont, kDo, kDont, kSb, kSbIac };
  void OnCommand(State verb, uint8_t opt, std::vector<uint8_t>& replies);
  void OnSubnegotiation(std::vector<uint8_t>& replies);

  State state_ = State::kData;
  bool after_cr_ = false;
  bool us_[256] = {};   // options this side has enabled (or offered)
  bool him_[256] = {};  // options the peer has enabled
  bool asked_[256] = {};  // options we asked the peer for and it has not answered
  std::vector<uint8_t> sb_;
  std::vector<std::string> types_;
  bool types_final_ = false;
  uint16_t cols_ = 0, rows_ = 0;
};

}  // namespace machine
