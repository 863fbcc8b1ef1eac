// Field tables and file I/O of pcehost.
#include "host_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorkit/macros.h"
#include "doorkit/records.h"
#include "verbs.h"

namespace pcehost {

namespace {

// Changes ASCII letters only, whatever the locale.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size includes the leading length byte, so a field of size 31 holds at most 30 characters.
Field Str(const char* name, size_t off, size_t size, const char* note = "") {
  return Field{name, off, FieldType::Str, size, 0, 0, note};
}
// Stored like a string; the separate type lets ParseField accept \e for the escape character.
Field Color(const char* name, size_t off, const char* note = "") {
  return Field{name, off, FieldType::Color, bc::kColorSize, 0, 0, note};
}
// Size stays 0 because the width of a number follows from its type. The limits are what ParseField
// accepts and may be narrower than the type, as with SecLevel, a 16-bit field limited to 255.
Field Num(const char* name, size_t off, FieldType t, int64_t min, int64_t max, const char* note = "") {
  return Field{name, off, t, 0, min, max, note};
}
Field Flag(const char* name, size_t off, const char* note = "") {
  return Field{name, off, FieldType::Flag, 0, 0, 1, note};
}

// Held as int64_t so that the limits of every field type compare without overflow or sign trouble.
constexpr int64_t kU16 = 65535, kI32Max = 2147483647;

// The order here is the order in which changed fields are listed after a call. Notes are kept as
// plain pointers, so they must be text that lasts, such as literals.
std::vector<Field> DropFields() {
  using FT = FieldType;
  return {
      Str("UserName", di::kUserName, di::kUserNameSize),
      Str("Location", di::kLocation, di::kLocationSize),
      Str("PhoneNr", di::kPhoneNr, di::kPhoneNrSize),
      Str("LastTime", di::kLastTime, di::kLastTimeSize),
      Str("LastDate", di::kLastDate, di::kLastDateSize),
      Str("FirstDate", di::kFirstDate, di::kFirstDateSize),
      Str("BirthDate", di::kBirthDate, di::kBirthDateSize),
      Num("MsgPosted", di::kMsgPosted, FT::U16, 0, kU16),
      Num("MsgReceived", di::kMsgReceived, FT::U16, 0, kU16),
      Num("SecLevel", di::kSecLevel, FT::U16, 0, 255, "security level"),
      Num("LastConf", di::kLastConf, FT::U16, 0, kU16),
      Num("Calls", di::kCalls, FT::U16, 0, kU16),
      Num("Uploads", di::kUploads, FT::U16, 0, kU16),
      Num("Downloads", di::kDownloads, FT::U16, 0, kU16),
      Num("Ratio", di::kRatio, FT::U16, 0, kU16),
      Num("RatioType", di::kRatioType, FT::U16, 0, 3,
          "0 files+bytes, 1 files only, 2 bytes only, 3 disabled"),
      Num("PageLength", di::kPageLength, FT::U16, 0, 255, "screen lines; 0 never pauses"),
      Num("ComputerType", di::kComputerType, FT::U16, 0, kU16, "index into ComputerTypeName<i>"),
      Num("TimeDay", di::kTimeDay, FT::U16, 0, kU16),
      Num("DownBytesDay", di::kDownBytesDay, FT::I32, 0, kI32Max),
      Num("UpBytes", di::kUpBytes, FT::I32, 0, kI32Max),
      Num("DownBytes", di::kDownBytes, FT::I32, 0, kI32Max),
      Flag("KillUser", di::kKillUser),
      Flag("VipUser", di::kVipUser),
      Str("Comment", di::kComment, di::kCommentSize),
      Num("UpBytesWeek", di::kUpBytesWeek, FT::I32, 0, kI32Max),
      Num("DownBytesWeek", di::kDownBytesWeek, FT::I32, 0, kI32Max),
      Num("TopUpCps", di::kTopUpCps, FT::U16, 0, kU16),
      Num("TopDownCps", di::kTopDownCps, FT::U16, 0, kU16),
      Num("ByteCredit", di::kByteCredit, FT::I32, -kI32Max - 1, kI32Max),
      Num("FileCredit", di::kFileCredit, FT::I16, -32768, 32767),
      Num("UpBytesMonth", di::kUpBytesMonth, FT::I32, 0, kI32Max),
      Num("DownBytesMonth", di::kDownBytesMonth, FT::I32, 0, kI32Max),
      Flag("ChatFlag", di::kChatFlag),
      Num("ComPort", di::kComPort, FT::U8, 0, 8, "1-8 for COM1-COM8, 0 none"),
      Num("BaudRate", di::kBaudRate, FT::I32, 0, kI32Max, "connection speed"),
      Num("LockRate", di::kLockRate, FT::I32, 0, kI32Max, "locked port speed"),
      Num("ConfNumber", di::kConfNumber, FT::U8, 0, 255, "current conference"),
      Num("NodeNumber", di::kNodeNumber, FT::U8, 0, 255),
      Num("TimeLeft", di::kTimeLeft, FT::I16, -32768, 32767, "minutes left for the call"),
      Flag("AnsiGraphics", di::kAnsiGraphics, "the caller uses ANSI"),
      Flag("LocalLogin", di::kLocalLogin, "the call is at the local console"),
      Num("PortDriver", di::kPortDriver, FT::U8, 0, 255, "3 FOSSIL, anything else the built-in UART driver"),
  };
}

std::vector<Field> ConfigFields() {
  using FT = FieldType;
  std::vector<Field> v = {
      Str("BoardName", bc::kBoardName, bc::kBoardNameSize),
      Str("SysopName", bc::kSysopName, bc::kSysopNameSize),
  };
  for (size_t i = 0; i < bc::kComputerTypeCount; ++i) {
    // The entries lie 16 bytes apart, so entry 2 starts 32 bytes in. The name is filled in
    // afterwards because it is made from the index.
    v.push_back(Str("", bc::kComputerTypeNames + 16 * i, bc::kComputerTypeNameSize));
    v.back().name = "ComputerTypeName" + std::to_string(i);
  }
  std::vector<Field> rest = {
      Str("TextFileDir", bc::kTextFileDir, bc::kTextFileDirSize,
          "DOS directory of the door's screen files, ending in a backslash"),
      Color("Color91", bc::kColor91, "ANSI sequence, ESC written as \\e"),
      Color("Color92", bc::kColor92, "ANSI sequence, ESC written as \\e"),
      Color("Color93", bc::kColor93, "ANSI sequence, ESC written as \\e"),
      Color("Color94", bc::kColor94, "ANSI sequence, ESC written as \\e"),
      Color("ChatColorSysop", bc::kChatColorSysop, "ANSI sequence, ESC written as \\e"),
      Color("ChatColorCaller", bc::kChatColorCaller, "ANSI sequence, ESC written as \\e"),
      Num("PortIrq", bc::kPortIrq, FT::U8, 0, 15, "0 = the driver's default"),
      Num("PortBase", bc::kPortBase, FT::U16, 0, kU16, "I/O base address, 0 = the driver's default"),
      Str("BbsLocation", bc::kBbsLocation, bc::kBbsLocationSize),
  };
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

std::vector<Field> ConferenceFields() {
  return {
      Str("Name", cf::kName, cf::kNameSize),
      Str("Dir", cf::kDir, cf::kDirSize, "DOS directory, ending in a backslash"),
      Flag("DirInUse", cf::kDirInUse),
  };
}

std::vector<Field> BbsDatFields() {
  return {
      Num("TotalCalls", bd::kTotalCalls, FieldType::I32, 0, kI32Max),
      Num("TodayCalls", bd::kTodayCalls, FieldType::U16, 0, kU16),
  };
}

// Assembles a little-endian number from its highest byte down, which works at any alignment: F8 03
// gives 0x03F8, or 1016. The result is unsigned; FormatField restores the sign.
uint64_t Get(const uint8_t* rec, size_t off, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | rec[off + i];
  return v;
}
// The reverse of Get. Higher bits are dropped, so a negative number keeps its two's complement
// form: -2 in two bytes becomes FE FF.
void Put(uint8_t* rec, size_t off, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) rec[off + i] = uint8_t(v >> (8 * i));
}
// For numbers and flags only; a string type would fall through to 4.
int Width(FieldType t) {
  switch (t) {
    case FieldType::U8:
    case FieldType::Flag: return 1;
    case FieldType::U16:
    case FieldType::I16: return 2;
    default: return 4;
  }
}

std::string Range(const Field& f) {
  if (f.type == FieldType::Flag) return "0 or 1 (also yes/no, on/off, true/false)";
  return std::to_string(f.min) + " to " + std::to_string(f.max);
}

}  // namespace

// Goes by the file name alone, in either case, and leaves kind untouched when nothing matches.
bool KindFromName(const std::string& path, FileKind& kind) {
  std::string n = Upper(BaseName(path));
  auto nodeSuffix = [&](const char* base) {
    size_t b = std::strlen(base);
    // At least one character must follow the base, and the loop below allows only digits:
    // PCEDOOR.DA12 matches, while PCEDOOR.DA and PCEDOOR.DAT do not.
    if (n.size() <= b || n.compare(0, b, base) != 0) return false;
    for (size_t i = b; i < n.size(); ++i)
      if (n[i] < '0' || n[i] > '9') return false;
    return true;
  };
  if (nodeSuffix("PCEDOOR.DA")) kind = FileKind::DropFile;
  else if (nodeSuffix("EXPRESS.CF")) kind = FileKind::Config;
  else if (n == "CONFER.CFG") kind = FileKind::Conferences;
  else if (n == "BBS.DAT") kind = FileKind::BbsDat;
  else return false;
  return true;
}

size_t RecordSize(FileKind kind) {
  switch (kind) {
    case FileKind::DropFile: return DoorInfoRec::kSize;
    case FileKind::Config: return BbsConfigRec::kSize;
    case FileKind::Conferences: return cf::kRecordSize;
    case FileKind::BbsDat: return bd::kRecordSize;
  }
  return 0;
}

const char* KindName(FileKind kind) {
  switch (kind) {
    case FileKind::DropFile: return "drop file (PCEDOOR.DA<n>)";
    case FileKind::Config: return "node configuration (EXPRESS.CF<n>)";
    case FileKind::Conferences: return "conference list (CONFER.CFG)";
    case FileKind::BbsDat: return "call counters (BBS.DAT)";
  }
  return "";
}

const std::vector<Field>& Fields(FileKind kind) {
  // Built on the first call and kept until the program ends, so references to the tables and the
  // pointers FindField returns stay valid.
  static const std::vector<Field> drop = DropFields(), config = ConfigFields(),
                                  conf = ConferenceFields(), dat = BbsDatFields();
  switch (kind) {
    case FileKind::DropFile: return drop;
    case FileKind::Config: return config;
    case FileKind::Conferences: return conf;
    case FileKind::BbsDat: return dat;
  }
  return drop;
}

// Ignores case in ASCII letters and returns null for an unknown name.
const Field* FindField(FileKind kind, const std::string& name) {
  std::string u = Upper(name);
  for (const Field& f : Fields(kind))
    if (Upper(f.name) == u) return &f;
  return nullptr;
}

// The record must hold at least RecordSize bytes, since offsets are used here without a check.
std::string FormatField(const Field& f, const uint8_t* rec) {
  switch (f.type) {
    case FieldType::Str:
    case FieldType::Color: {
      size_t len = rec[f.offset];
      // The length byte comes from the file and may exceed the field. It is cut to the room there
      // is, so 200 in a field of size 31 reads 30 characters and not the fields behind it.
      if (len > f.size - 1) len = f.size - 1;
      std::string s;
      for (size_t i = 0; i < len; ++i) {
        unsigned char c = rec[f.offset + 1 + i];
        if (c == 27) s += "\\e";
        else if (c < 32 || c >= 127) {  // code page 437 letters too: the terminal is not DOS
          char b[8];
          // Gives two hex digits, as in \x84. ParseField does not read this form back, only \e in
          // colours.
          std::snprintf(b, sizeof b, "\\x%02X", c);
          s += b;
        } else s += char(c);
      }
      return s;
    }
    // Any byte other than zero shows as 1, so a change from 1 to 255 looks the same.
    case FieldType::Flag: return rec[f.offset] ? "1" : "0";
    case FieldType::U8:
    case FieldType::U16:
    case FieldType::U32: return std::to_string(Get(rec, f.offset, Width(f.type)));
    // The cast brings the sign back: FF FF is read as 65535 and becomes -1.
    case FieldType::I16: return std::to_string(int16_t(Get(rec, f.offset, 2)));
    case FieldType::I32: return std::to_string(int32_t(Get(rec, f.offset, 4)));
  }
  return "";
}

// Checks everything before it writes, so on failure the record is unchanged and error says why.
bool ParseField(const Field& f, const std::string& text, uint8_t* rec, std::string& error) {
  if (f.type == FieldType::Str || f.type == FieldType::Color) {
    std::string s;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = text[i];
      // Turns the two typed characters \e into one byte, so \e[1m takes four bytes of the field. A
      // backslash before anything else stays a backslash.
      if (f.type == FieldType::Color && c == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
        s += char(27);
        ++i;
        continue;
      }
      // Comes after the escape case, so a colour can get its ESC only through \e and not as a raw
      // byte.
      if (c < 32 || c > 126) {
        error = f.name + ": only printable ASCII characters are allowed";
        return false;
      }
      s += char(c);
    }
    size_t cap = f.size - 1;
    if (s.size() > cap) {
      error = f.name + ": at most " + std::to_string(cap) + " characters (got " +
              std::to_string(s.size()) + ")";
      return false;
    }
    // The whole field is cleared first, so nothing of a longer old value stays behind a shorter
    // new one.
    std::memset(rec + f.offset, 0, f.size);
    rec[f.offset] = uint8_t(s.size());
    std::memcpy(rec + f.offset + 1, s.data(), s.size());
    return true;
  }
  int64_t v = 0;
  std::string t = Upper(text);
  bool ok = false;
  if (f.type == FieldType::Flag && (t == "YES" || t == "ON" || t == "TRUE")) {
    v = 1, ok = true;
  } else if (f.type == FieldType::Flag && (t == "NO" || t == "OFF" || t == "FALSE")) {
    v = 0, ok = true;
  } else if (!text.empty()) {
    // Decimal, or hex with 0x (0x3F8 for PortBase); a leading zero is not octal, so
    // 010 is ten as a sysop means it.
    bool hex = t.size() > 2 && t[0] == '0' && t[1] == 'X';
    // strtoll would also accept leading blanks and a plus sign; requiring a digit or a minus first
    // turns those away.
    bool digitFirst = (text[0] >= '0' && text[0] <= '9') || (text[0] == '-' && text.size() > 1);
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
    // errno catches numbers too large for long long, and the end test rejects trailing text such
    // as 12abc.
    ok = digitFirst && errno == 0 && end && *end == 0;
    v = n;
  }
  // A flag typed as a number is also checked here, where its limits of 0 and 1 refuse a 2.
  if (!ok || v < f.min || v > f.max) {
    error = f.name + ": '" + text + "' is not allowed; the range is " + Range(f);
    if (f.note && *f.note) error += std::string(" (") + f.note + ")";
    return false;
  }
  Put(rec, f.offset, Width(f.type), uint64_t(v));
  return true;
}

// Replaces what data held. After a read error it may contain the part read so far, so it is only
// good when true is returned.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  data.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before anything was read; the read is simply repeated.
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

// Writes a temporary file next to the target and renames it into place, so another program opening
// the path finds either the old contents or the new, never a half-written file. Being in the same
// directory keeps both on one file system, which rename needs.
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  std::string tmp = path + ".pcehost-tmp";
  mode_t mode = 0644;
  struct stat st;
  // The temporary file replaces the old one, so it is created with the old one's permission bits;
  // 0644 serves when there is none.
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is treated as a full disk; trying again could loop forever.
    if (n <= 0) {
      error = tmp + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    // write may take only part of the data, so the next round continues from here.
    done += size_t(n);
  }
  // The data must be on disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (fsync(fd) != 0 || close(fd) != 0) {
    error = tmp + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  // Until this succeeds the old file is untouched, so each failure above costs only the temporary
  // one.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Returns an exit code for the verb to pass on: usage for a name that is no host file, failure for
// one that cannot be read. The length is not compared with RecordSize here, so data may be too
// short for FormatField.
int LoadHostFile(const char* verb, const std::string& path, FileKind& kind,
                 std::vector<uint8_t>& data) {
  if (!KindFromName(path, kind)) {
    std::fprintf(stderr,
                 "pcehost %s: cannot tell what %s is; host files are named PCEDOOR.DA<n>, "
                 "EXPRESS.CF<n>, CONFER.CFG or BBS.DAT\n",
                 verb, path.c_str());
    return kExitUsage;
  }
  std::string err;
  if (!ReadWholeFile(path, data, err)) {
    std::fprintf(stderr, "pcehost %s: %s\n", verb, err.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace pcehost
