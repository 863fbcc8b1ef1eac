// ShortStr: the kit's string type, a length byte and at most 255 single-byte characters.
// Every operation that would grow past 255 characters cuts the result at 255.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Holds a string by value in a fixed object, a length byte and 255 character bytes, with no heap
// use. Every way of adding text clips to the room left, so the length stays 0 to 255 and an
// overflow is silent. Positions are 0-based, and out-of-range ones are clipped, ignored or read as
// 0 rather than reported. No terminator is stored, so Data must be used together with Length; Str
// gives a copy fit for C strings. The free UpCase functions at the end fold a character or a whole
// copy.
class ShortStr {
 public:
  static constexpr int kMax = 255;

  ShortStr() = default;
  // s must not be null, since its length is measured up to the terminating zero.
  ShortStr(const char* s) { Assign(std::string_view(s)); }
  ShortStr(std::string_view s) { Assign(s); }
  ShortStr(const std::string& s) { Assign(std::string_view(s)); }
  static ShortStr Repeat(char c, int n) {
    ShortStr r;
    if (n < 0) n = 0;
    if (n > kMax) n = kMax;
    std::memset(r.ch_, static_cast<unsigned char>(c), n);
    r.len_ = static_cast<uint8_t>(n);
    return r;
  }
  static ShortStr Char(char c) { return Repeat(c, 1); }

  int Length() const { return len_; }
  bool Empty() const { return len_ == 0; }
  const char* Data() const { return reinterpret_cast<const char*>(ch_); }
  char* Data() { return reinterpret_cast<char*>(ch_); }
  std::string_view View() const { return std::string_view(Data(), len_); }
  std::string Str() const { return std::string(Data(), len_); }

  // 0-based access; out-of-range reads give 0 so callers can look one past the end.
  char operator[](int i) const { return (i >= 0 && i < len_) ? static_cast<char>(ch_[i]) : 0; }
  unsigned char Byte(int i) const { return (i >= 0 && i < len_) ? ch_[i] : 0; }
  void Set(int i, char c) {
    if (i >= 0 && i < len_) ch_[i] = static_cast<unsigned char>(c);
  }

  void Clear() { len_ = 0; }
  // Growing pads with spaces, so SetLength(5) turns "abc" into "abc" and two spaces; shrinking
  // only lowers the length.
  void SetLength(int n) {
    if (n < 0) n = 0;
    if (n > kMax) n = kMax;
    if (n > len_) std::memset(ch_ + len_, ' ', n - len_);
    len_ = static_cast<uint8_t>(n);
  }
  void Truncate(int n) {
    if (n >= 0 && n < len_) len_ = static_cast<uint8_t>(n);
  }
  ShortStr& Append(char c) {
    if (len_ < kMax) ch_[len_++] = static_cast<unsigned char>(c);
    return *this;
  }
  ShortStr& Append(std::string_view s) {
    // len_ is at most 255, so room cannot wrap. At length 250, a 10-character s adds only its
    // first 5.
    size_t room = kMax - len_;
    size_t n = s.size() < room ? s.size() : room;
    std::memcpy(ch_ + len_, s.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
    return *this;
  }
  ShortStr& Append(const ShortStr& s) { return Append(s.View()); }
  ShortStr& operator+=(const ShortStr& s) { return Append(s); }
  ShortStr& operator+=(const char* s) { return Append(std::string_view(s)); }
  ShortStr& operator+=(char c) { return Append(c); }

  // Characters [pos, pos+n), clipped to the string.
  ShortStr Sub(int pos, int n = kMax) const {
    ShortStr r;
    // A negative pos moves to 0 without shortening n, so Sub(-2, 3) returns the first three
    // characters.
    if (pos < 0) pos = 0;
    if (pos >= len_ || n <= 0) return r;
    // Compared this way round so that pos + n is never formed and a large n cannot overflow;
    // "COMMAND" with pos 3 gives "MAND".
    if (n > len_ - pos) n = len_ - pos;
    std::memcpy(r.ch_, ch_ + pos, n);
    r.len_ = static_cast<uint8_t>(n);
    return r;
  }
  void Delete(int pos, int n) {
    // Unlike in Sub and Insert, a negative pos is refused here, not clipped.
    if (pos < 0 || pos >= len_ || n <= 0) return;
    if (n > len_ - pos) n = len_ - pos;
    std::memmove(ch_ + pos, ch_ + pos + n, len_ - pos - n);
    len_ = static_cast<uint8_t>(len_ - n);
  }
  void Insert(int pos, std::string_view s) {
    if (pos < 0) pos = 0;
    if (pos > len_) pos = len_;
    // Built apart and assigned last, so s may be a view into this very string. Past 255 characters
    // the end of the result is cut.
    ShortStr r = Sub(0, pos);
    r.Append(s);
    r.Append(Sub(pos).View());
    *this = r;
  }
  // Index of the first c at or after from, or -1.
  int Find(char c, int from = 0) const {
    for (int i = from < 0 ? 0 : from; i < len_; ++i)
      if (ch_[i] == static_cast<unsigned char>(c)) return i;
    return -1;
  }
  int Find(std::string_view s, int from = 0) const {
    // Needed before find, whose unsigned position would turn -1 into a huge value and match
    // nothing.
    if (from < 0) from = 0;
    if (from > len_) return -1;
    size_t p = View().find(s, from);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
  }
  bool Contains(char c) const { return Find(c) >= 0; }

  friend ShortStr operator+(ShortStr a, const ShortStr& b) { return a.Append(b); }
  friend ShortStr operator+(ShortStr a, const char* b) { return a.Append(std::string_view(b)); }
  friend ShortStr operator+(ShortStr a, char b) { return a.Append(b); }
  friend ShortStr operator+(const char* a, const ShortStr& b) { return ShortStr(a).Append(b); }
  friend bool operator==(const ShortStr& a, const ShortStr& b) { return a.View() == b.View(); }
  friend bool operator==(const ShortStr& a, const char* b) { return a.View() == std::string_view(b); }
  friend bool operator!=(const ShortStr& a, const ShortStr& b) { return !(a == b); }

 private:
  void Assign(std::string_view s) {
    size_t n = s.size() < static_cast<size_t>(kMax) ? s.size() : kMax;
    std::memcpy(ch_, s.data(), n);
    len_ = static_cast<uint8_t>(n);
  }

  uint8_t len_ = 0;
  // Bytes from len_ on are uninitialised or left over from longer text, and must not be read.
  unsigned char ch_[kMax];
};

// The run time's upper-casing: only the ASCII letters a-z change; digits, punctuation and
// code page 437 characters above 127 stay as they are.
inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline ShortStr UpCase(const ShortStr& s) {
  ShortStr r = s;
  for (int i = 0; i < r.Length(); ++i) r.Set(i, UpCase(r[i]));
  return r;
}
