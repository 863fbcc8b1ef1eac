// Expansion of @NAME@ macros and the CONFER.CFG and BBS.DAT lookups behind two of them.
#include "doorkit/macros.h"

#include <string_view>

#include "doorkit/door_state.h"
#include "doorkit/host_files.h"
#include "doorkit/text_out.h"
#include "textutil/file_helpers.h"
#include "textutil/format.h"

// Turns @NAME@ marks in a text into current values: ExpandMacros finds a name, Lookup matches it
// against the table, and Value fetches the figure from the door's state, the board's configuration
// or a host file. The conference lookup leaves its answer in ConfRecord and ConfMsgDir, so
// expanding @CONFNAME@ changes both for whoever reads them next. The call counters keep nothing
// and read their file afresh for each macro. Screen clears are only counted here and left to the
// caller.
ConfRec ConfRecord;
ShortStr ConfMsgDir;

namespace {

// Counts the closing "@" too. It bounds both the name buffer and the look ahead, so a longer name
// added to the table could not match; the longest now is COMPUTERTYPE@ with 13.
constexpr int kMaxNameChars = 21;

enum class Macro {
  UserName, Location, BoardName, Sysop, BbsLocation, KitVersion, SecLevels, PhoneNr,
  LastTime, LastDate, LastConf, MPosted, MReceived, Ups, Downs, Ratio, RatioType,
  ComputerType, TimeDay, TopUpCps, TopDownCps, DownBDay, UpK, DownK, ConfName, Calls,
  TimeLeft, Date, Time, NodeNr, TotalCalls, TodayCalls, Baud, MoreOff, MoreOn, Cls,
};

struct MacroName {
  std::string_view name;  // with the closing "@"
  Macro macro;
};

// Names must be in upper case, because the scan raises the text's letters before comparing. They
// match whole, closing "@" included, so RATIO@ cannot be taken for RATIOTYPE@ and the order of
// entries does not matter.
constexpr MacroName kMacros[] = {
    {"USERNAME@", Macro::UserName},       {"LOCATION@", Macro::Location},
    {"BOARDNAME@", Macro::BoardName},     {"SYSOP@", Macro::Sysop},
    {"BBSLOCATION@", Macro::BbsLocation}, {"KITVERSION@", Macro::KitVersion},
    {"SECLEVELS@", Macro::SecLevels},     {"PHONENR@", Macro::PhoneNr},
    {"LASTTIME@", Macro::LastTime},       {"LASTDATE@", Macro::LastDate},
    {"LASTCONF@", Macro::LastConf},       {"MPOSTED@", Macro::MPosted},
    {"MRECIVED@", Macro::MReceived},      {"UPS@", Macro::Ups},
    {"DOWNS@", Macro::Downs},             {"RATIO@", Macro::Ratio},
    {"RATIOTYPE@", Macro::RatioType},     {"COMPUTERTYPE@", Macro::ComputerType},
    {"TIMEDAY@", Macro::TimeDay},         {"TOPUPCPS@", Macro::TopUpCps},
    {"TOPDOWNCPS@", Macro::TopDownCps},   {"DOWNBDAY@", Macro::DownBDay},
    {"UPK@", Macro::UpK},                 {"DOWNK@", Macro::DownK},
    {"CONFNAME@", Macro::ConfName},       {"CALLS@", Macro::Calls},
    {"TIMELEFT@", Macro::TimeLeft},       {"DATE@", Macro::Date},
    {"TIME@", Macro::Time},               {"NODENR@", Macro::NodeNr},
    {"TOTALSCALLS@", Macro::TotalCalls},  {"TODAYCALLS@", Macro::TodayCalls},
    {"BAUD@", Macro::Baud},               {"MOREOFF@", Macro::MoreOff},
    {"MOREON@", Macro::MoreOn},           {"CLS@", Macro::Cls},
};

ShortStr Num(int32_t v) { return IntToStr(v, 0); }

// The counters of a BBS.DAT that cannot be read show as 0 rather than as stale or
// random figures.
ShortStr BbsDatCounter(bool total) {
  BbsDatRec rec;
  if (!ReadBbsDat(rec)) return "0";
  return total ? Num(rec.I32(bd::kTotalCalls)) : Num(rec.U16(bd::kTodayCalls));
}

ShortStr RatioTypeText(uint16_t t) {
  switch (t) {
    case 0: return "files+bytes";
    case 1: return "files only";
    case 2: return "bytes only";
    case 3: return "disabled";
    default: return ShortStr();  // a value the host does not define shows nothing
  }
}

// The switch has no default, so a compiler can warn when a new Macro value is given no case.
ShortStr Value(Macro m) {
  switch (m) {
    case Macro::UserName: return DoorInfo.UserName();
    case Macro::Location: return DoorInfo.Location();
    case Macro::BoardName: return BbsConfig.BoardName();
    case Macro::Sysop: return BbsConfig.SysopName();
    case Macro::BbsLocation: return BbsConfig.BbsLocation();
    case Macro::KitVersion: return "2.67";
    case Macro::SecLevels: return Num(DoorInfo.SecLevel());
    case Macro::PhoneNr: return DoorInfo.PhoneNr();
    case Macro::LastTime: return DoorInfo.LastTime();
    case Macro::LastDate: return DoorInfo.LastDate();
    case Macro::LastConf: return Num(DoorInfo.LastConf());
    case Macro::MPosted: return Num(DoorInfo.MsgPosted());
    case Macro::MReceived: return Num(DoorInfo.MsgReceived());
    case Macro::Ups: return Num(DoorInfo.Uploads());
    case Macro::Downs: return Num(DoorInfo.Downloads());
    case Macro::Ratio: return Num(DoorInfo.Ratio());
    case Macro::RatioType: return RatioTypeText(DoorInfo.RatioType());
    case Macro::ComputerType: return BbsConfig.ComputerTypeName(DoorInfo.ComputerType());
    case Macro::TimeDay: return Num(DoorInfo.TimeDay());
    case Macro::TopUpCps: return Num(DoorInfo.TopUpCps());
    case Macro::TopDownCps: return Num(DoorInfo.TopDownCps());
    case Macro::DownBDay: return Num(DoorInfo.DownBytesDay());
    case Macro::UpK: return Num(DoorInfo.UpBytes());
    case Macro::DownK: return Num(DoorInfo.DownBytes());
    case Macro::ConfName:
      // Must run before the name is read, as it is what fills ConfRecord.
      ConferenceName(DoorInfo.ConfNumber());
      return ConfRecord.Str(cf::kName, cf::kNameSize);
    case Macro::Calls: return Num(DoorInfo.Calls());
    case Macro::TimeLeft: return Num(DoorInfo.TimeLeft());
    case Macro::Date: return DateStr('M');
    case Macro::Time: return TimeStr('E');
    case Macro::NodeNr: return Num(DoorInfo.NodeNumber());
    case Macro::TotalCalls: return BbsDatCounter(true);
    case Macro::TodayCalls: return BbsDatCounter(false);
    case Macro::Baud: return DoorState.LocalMode ? ShortStr("Local") : Num(DoorInfo.BaudRate());
    case Macro::MoreOff:
    case Macro::MoreOn: return ShortStr();
    case Macro::Cls: return ShortStr();  // counted by the expansion, cleared by its writer
  }
  return ShortStr();
}

// Sets m only when it returns true.
bool Lookup(std::string_view upperName, Macro& m) {
  for (const MacroName& n : kMacros) {
    if (upperName == n.name) {
      m = n.macro;
      return true;
    }
  }
  return false;
}

}  // namespace

// The text is rebuilt from the left: everything before the scan position is final, and
// what is left to scan is cut as the result grows, which is the same as cutting the whole
// text at 255 after every replacement.
int ExpandMacros(ShortStr& text) {
  int clears = 0;
  // Handled before the scan because the table does not hold this name, and an unknown name would
  // end the scan there. Four characters replace eight, so the text cannot outgrow its limit.
  int at = text.Find("@CLREOL@");
  if (at >= 0) {
    text.Delete(at, 8);
    text.Insert(at, "\x1b[0K");
  }
  // A view into text itself, so text must stay unchanged until the result is complete.
  const std::string_view in = text.View();
  TextBuf result;
  int len = 0;
  int pos = 0, end = text.Length();
  while (pos < end) {
    at = text.Find('@', pos);
    if (at < 0 || at >= end) break;
    char name[kMaxNameChars];
    int nameLen = 0;
    // Collects the name in upper case up to and including the closing "@". Without one in reach
    // the lookup fails, since each name in the table ends in "@".
    for (int j = at + 1; j < end && nameLen < kMaxNameChars; ++j) {
      char c = text[j];
      name[nameLen++] = UpCase(c);
      if (c == '@') break;
    }
    Macro m;
    // The rest is then copied as it stands: in "a@b @TIME@" the first "@" gives the name "B @", so
    // the time is not filled in either.
    if (!Lookup(std::string_view(name, size_t(nameLen)), m)) break;
    len = PutText(result, len, in.substr(size_t(pos), size_t(at - pos)));
    len = PutText(result, len, Value(m).View());
    if (m == Macro::Cls) ++clears;
    // nameLen already includes the closing "@": in "Hi @UPS@!" at is 3 and nameLen 4, so pos
    // becomes 8, the "!".
    pos = at + 1 + nameLen;
    int room = ShortStr::kMax - len;
    // With 250 characters in the result, only the next five of the source stay in play; a macro
    // that runs past them is no longer recognised.
    if (end > pos + room) end = pos + room;
  }
  if (pos < end) len = PutText(result, len, in.substr(size_t(pos), size_t(end - pos)));
  text = ShortStr(std::string_view(result, size_t(len)));
  return clears;
}

void ConferenceName(uint8_t n) {
  // Leaves ConfRecord and ConfMsgDir as the previous lookup set them.
  if (n > 200) return;
  rt::FileRec f;
  if (!OpenHostFile(f, DoorState.HostDir + "CONFER.CFG", cf::kRecordSize)) {
    ConfMsgDir = "NODIR";
    return;
  }
  // Conferences count from 1 and records from 0, so conference 5 is record 4. Both 0 and 1 use the
  // first record.
  if (n > 1) rt::Seek(f, n - 1);
  // Read into a local record first, so that a partial read never reaches ConfRecord.
  ConfRec rec;
  uint16_t got = 0;
  if (rt::IOResult() == 0) rt::BlockRead(f, rec.bytes, 1, &got);
  // After a failed seek the read is skipped and got stays 0, so whole is false in that case too.
  bool whole = rt::IOResult() == 0 && got == 1;
  rt::Close(f);
  rt::IOResult();
  // A conference the file has no record for has no name; the last one read is not
  // passed off as its name.
  if (whole) ConfRecord = rec;
  else ConfRecord.Clear();
  // A cleared record gives an empty directory here, which leads to "NODIR" below.
  ShortStr dir = ConfRecord.Str(cf::kDir, cf::kDirSize);
  if (!dir.Empty() && ConfRecord.Flag(cf::kDirInUse)) ConfMsgDir = (dir + "MSGBASE\\").Sub(0, 79);
  else ConfMsgDir = "NODIR";
}

bool ReadBbsDat(BbsDatRec& rec) {
  // Cleared before the open and again after a short read, so the caller never sees old or partial
  // data when the result is false.
  rec.Clear();
  rt::FileRec f;
  if (!OpenHostFile(f, DoorState.HostDir + "BBS.DAT", bd::kRecordSize)) return false;
  uint16_t got = 0;
  rt::BlockRead(f, rec.bytes, 1, &got);
  // Settled before the close, so the outcome of closing has no part in it.
  bool whole = rt::IOResult() == 0 && got == 1;
  rt::Close(f);
  rt::IOResult();
  if (!whole) rec.Clear();
  return whole;
}
