// Framing of the viewer protocol, both directions of its frames.
#include "edge/watch_protocol.h"

#include <algorithm>

namespace machine {

namespace {
int U16(const std::string& p, size_t at) {
  return int(uint8_t(p[at])) | int(uint8_t(p[at + 1])) << 8;
}
void PutU16(std::string& s, int v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
std::string Frame(uint8_t type, const std::string& payload) {
  std::string s;
  s += char(type);
  PutU16(s, int(payload.size()));
  s += payload;
  return s;
}
bool SizeOk(int cols, int rows) {
  return cols >= 1 && rows >= 1 && cols <= kWatchMaxSide && rows <= kWatchMaxSide;
}
}  // namespace

bool WatchFrameReader::Fail(const char* why) {
  failed_ = true;
  error_ = why;
  return false;
}

bool WatchFrameReader::Feed(const void* data, size_t n, std::vector<WatchFrame>& out) {
  if (failed_) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  while (i < n) {
    if (head_len_ < 3) {
      head_[head_len_++] = p[i++];
      if (head_len_ < 3) continue;
      uint8_t t = head_[0];
      if (t != kWatchHello && t != kWatchKeys && t != kWatchSize && t != kWatchQuery)
        return Fail("unknown frame type");
      want_ = size_t(head_[1]) | size_t(head_[2]) << 8;
      if (want_ > kWatchMaxPayload) return Fail("frame too long");
      payload_.clear();
    } else {
      size_t take = std::min(n - i, want_ - payload_.size());
      payload_.append(reinterpret_cast<const char*>(p + i), take);
      i += take;
    }
    if (head_len_ == 3 && payload_.size() == want_) {
      if (!Finish(out)) return false;
      head_len_ = 0;
    }
  }
  return true;
}

bool WatchFrameReader::Finish(std::vector<WatchFrame>& out) {
  WatchFrame f;
  f.type = head_[0];
  const std::string& p = payload_;
  switch (f.type) {
    case kWatchHello:
      if (p.size() < 7) return Fail("short hello");
      f.version = uint8_t(p[0]);
      if (f.version != kWatchVersion) return Fail("unknown protocol version");
      f.cols = U16(p, 1);
      f.rows = U16(p, 3);
      f.erase = uint8_t(p[5]);
      f.flags = uint8_t(p[6]);
      if (!SizeOk(f.cols, f.rows)) return Fail("terminal size out of range");
      if (p.size() - 7 > kWatchMaxTerm) return Fail("TERM too long");
      for (size_t k = 7; k < p.size(); ++k) {
        char c = p[k];
        // TERM is shown in notices: printable ASCII only.
        f.term += (c > ' ' && c < 0x7F) ? c : '?';
      }
      break;
    case kWatchSize:
      if (p.size() != 4) return Fail("bad size frame");
      f.cols = U16(p, 0);
      f.rows = U16(p, 2);
      if (!SizeOk(f.cols, f.rows)) return Fail("terminal size out of range");
      break;
    case kWatchKeys:
      f.keys = p;
      break;
    case kWatchQuery:
      if (!p.empty()) return Fail("bad query frame");
      break;
  }
  out.push_back(std::move(f));
  return true;
}

std::string WatchEncodeHello(int cols, int rows, uint8_t erase, uint8_t flags,
                             const std::string& term) {
  std::string p;
  p += char(kWatchVersion);
  PutU16(p, std::clamp(cols, 1, kWatchMaxSide));
  PutU16(p, std::clamp(rows, 1, kWatchMaxSide));
  p += char(erase);
  p += char(flags);
  p += term.substr(0, kWatchMaxTerm);
  return Frame(kWatchHello, p);
}

std::string WatchEncodeKeys(const void* data, size_t n) {
  const char* c = static_cast<const char*>(data);
  std::string s;
  for (size_t off = 0; off < n; off += kWatchMaxPayload)
    s += Frame(kWatchKeys, std::string(c + off, std::min(kWatchMaxPayload, n - off)));
  return s;
}

std::string WatchEncodeSize(int cols, int rows) {
  std::string p;
  PutU16(p, std::clamp(cols, 1, kWatchMaxSide));
  PutU16(p, std::clamp(rows, 1, kWatchMaxSide));
  return Frame(kWatchSize, p);
}

std::string WatchEncodeQuery() { return Frame(kWatchQuery, ""); }

std::string WatchEncodeFrame(uint8_t type, const std::string& payload) {
  return Frame(type, payload);
}

}  // namespace machine
