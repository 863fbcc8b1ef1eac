// The forms of a serial line's value, one table for the parser and the texts.
#include "machine/line_spec.h"

#include <cctype>

namespace machine {

namespace {

bool ParseNumber(const std::string& s, long max, long& out) {
  if (s.empty() || s.size() > 9) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

bool ReadFd(const std::string& rest, LineSpec& spec, std::string& why) {
  long n = 0;
  if (!ParseNumber(rest, 1 << 20, n)) {
    why = "\"" + rest + "\" is not a descriptor number";
    return false;
  }
  spec.fd = int(n);
  return true;
}

bool ReadTty(const std::string& rest, LineSpec& spec, std::string& why) {
  if (rest.empty()) {
    why = "no device path after tty:";
    return false;
  }
  spec.path = rest;
  return true;
}

// "HOST:PORT", "[V6]:PORT" or "PORT", split at its last colon; a connection needs both
// and a port other than 0.
bool ReadHostPort(const std::string& rest, LineSpec& spec, std::string& why) {
  size_t colon = rest.rfind(':');
  std::string host = colon == std::string::npos ? "" : rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  spec.port = colon == std::string::npos ? rest : rest.substr(colon + 1);
  spec.host = host;
  bool tcp = spec.kind == LineSpec::Kind::kTcp;
  long n = 0;
  if (!ParseNumber(spec.port, 65535, n) || (tcp && n == 0)) {
    why = "\"" + spec.port + "\" is not a TCP port number";
    return false;
  }
  if (tcp && host.empty()) {
    why = "tcp: needs HOST:PORT";
    return false;
  }
  return true;
}

struct LineForm {
  const char* shown;    // as the texts show it
  const char* keyword;  // the value's start: the keyword alone, or the keyword and a colon
  LineSpec::Kind kind;
  // What follows the keyword's colon; null for a keyword that stands alone.
  bool (*read)(const std::string& rest, LineSpec& spec, std::string& why);
};
constexpr LineForm kForms[] = {
    {"stdio", "stdio", LineSpec::Kind::kStdio, nullptr},
    {"fd:N", "fd", LineSpec::Kind::kFd, ReadFd},
    {"tty:PATH", "tty", LineSpec::Kind::kTty, ReadTty},
    {"tcp:HOST:PORT", "tcp", LineSpec::Kind::kTcp, ReadHostPort},
    {"listen:[HOST:]PORT", "listen", LineSpec::Kind::kListen, ReadHostPort},
};

// The line part, the options already cut off.
bool ReadLine(const std::string& s, LineSpec& spec, std::string& why) {
  for (const LineForm& f : kForms) {
    std::string k = f.keyword;
    if (!f.read ? s == k : s.compare(0, k.size() + 1, k + ":") == 0) {
      spec.kind = f.kind;
      return !f.read || f.read(s.substr(k.size() + 1), spec, why);
    }
  }
  why = "unknown line \"" + s + "\"";
  return false;
}

// One profile word; false when the word is none. A word given twice or clashing with one
// taken before is a refusal told in why (the word is still a profile word).
bool AddProfileOption(const std::string& word, LineSpec& spec, std::string& seen,
                      std::string& why) {
  if (word != "cp437" && word != "utf8" && word != "vt" && word != "auto") return false;
  auto has = [&](const char* w) { return (" " + seen + " ").find(std::string(" ") + w + " ") != std::string::npos; };
  if (has(word.c_str())) {
    why = "option " + word + " given twice";
    return true;
  }
  const char* clash = nullptr;
  if (word == "auto" && !seen.empty()) clash = seen.c_str();
  if (word != "auto" && has("auto")) clash = "auto";
  if (word == "cp437" && has("utf8")) clash = "utf8";
  if (word == "utf8" && has("cp437")) clash = "cp437";
  if (clash) {
    why = "option " + word + " does not go with " + clash;
    return true;
  }
  seen += seen.empty() ? word : " " + word;
  if (word == "utf8") spec.utf8 = true;
  if (word == "vt") spec.vt = true;
  if (word == "auto") spec.automatic = true;
  return true;
}

// The options after the line's first comma: ",telnet" first, then the terminal profile.
bool ReadOptions(const std::string& value, size_t comma, LineSpec& spec, std::string& why) {
  std::string seen;
  for (size_t at = comma; at != std::string::npos;) {
    size_t next = value.find(',', at + 1);
    std::string opt = value.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    at = next;
    if (opt == "telnet") {
      if (spec.telnet || !seen.empty()) {
        why = "telnet must come once, right after the line";
        return false;
      }
      spec.telnet = true;
    } else if (!AddProfileOption(opt, spec, seen, why)) {
      why = "unknown option \"" + opt + "\" (options: telnet, then cp437, utf8, vt, utf8,vt or auto)";
      return false;
    }
    if (!why.empty()) return false;
  }
  if (seen.empty() && spec.telnet) spec.automatic = true;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The forms, each put in quote marks q, the last after `last`.
std::string FormList(const char* q, const char* last) {
  std::string out;
  size_t n = sizeof kForms / sizeof kForms[0];
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += i == n - 1 ? last : ", ";
    out += q + std::string(kForms[i].shown) + q;
  }
  return out;
}

}  // namespace

bool ParseLineSpec(const std::string& value, LineSpec& spec, std::string& why) {
  spec = LineSpec{};
  why.clear();
  size_t comma = value.find(',');
  // The options first: a value with a bad option and an unknown line is told the option.
  return ReadOptions(value, comma, spec, why) && ReadLine(value.substr(0, comma), spec, why);
}

bool CanonicalLineSpec(const std::string& raw, std::string& value, std::string& why) {
  size_t comma = raw.find(',');
  std::string line = raw.substr(0, comma);
  std::string opts = comma == std::string::npos ? "" : Lower(raw.substr(comma));
  size_t colon = line.find(':');
  std::string kind = Lower(line.substr(0, colon));
  value = kind + (colon == std::string::npos ? "" : line.substr(colon)) + opts;
  LineSpec spec;
  return ParseLineSpec(value, spec, why);
}

std::string LineSpecValues() {
  return FormList("`", ", ") +
         "; each may end in `,telnet`, then a terminal profile `,cp437`, `,utf8`, `,vt` (may "
         "combine with utf8) or `,auto`";
}

std::string LineSpecAccepted() {
  // auto asks the terminal itself where there is no telnet, so it goes with every line.
  return FormList("", " or ") + ", then ,telnet, then ,cp437, ,utf8, ,vt, ,utf8,vt or ,auto";
}

}  // namespace machine
