// pcehost init DIR [--node N] [--force]: writes a complete host directory for one node.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/macros.h"
#include "doorkit/records.h"
#include "host_records.h"
#include "verbs.h"

namespace pcehost {
namespace {

// Goes to stdout when the user asks for help and to stderr on a usage error. It returns nothing,
// so Run picks the exit status.
void Help(FILE* out) {
  std::fprintf(out,
               "usage: pcehost init DIR [--node N] [--force]\n\n"
               "Writes a host directory for node N (0-9, default 0): PCEDOOR.DA<N> (a caller\n"
               "at the local console, with ANSI, 60 minutes left), EXPRESS.CF<N>, CONFER.CFG\n"
               "with four conferences, BBS.DAT, the screens CHATSTART, CHATEND, LOCKOUT and\n"
               "TIMEOUT in TEXT/ as .ANS and .ASC, and a DEMO screen, which a door looks for\n"
               "in its current directory: start it in DIR to see it. DIR is created if need\n"
               "be. A directory that already serves other nodes keeps its shared files\n"
               "(CONFER.CFG, BBS.DAT, the screens); the node's own records are refused when\n"
               "they exist. --force replaces every file.\n\n"
               "Run the door with PCEXPRESS set to the DOS name printed at the end (the\n"
               "drive letters follow VANTOR_DRIVE_x; C: is / by default).\n");
}

// The DOS name of a Linux directory under the drive mapping the door will use: the drive
// whose root is the longest prefix of the directory.
bool DosName(const std::string& linuxDir, std::string& dos) {
  // The number of leading characters of linuxDir that the chosen drive replaces, its separating
  // slash included. A drive of -1 means that no root has matched yet.
  size_t best = 0;
  int drive = -1;
  for (int i = 0; i < 26; ++i) {
    std::string var = std::string("VANTOR_DRIVE_") + char('A' + i);
    const char* v = std::getenv(var.c_str());
    // An unset or empty variable leaves the letter without a root, except for C: (i == 2), which
    // then stands for /.
    std::string root = v && *v ? v : (i == 2 ? "/" : "");
    if (root.empty()) continue;
    char real[PATH_MAX];
    // Links are resolved so that the root compares character by character with linuxDir, which Run
    // has passed through realpath too. A root that does not resolve is skipped as if it were not
    // set.
    if (!realpath(root.c_str(), real)) continue;
    root = real;
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    // A slash must follow the prefix: /srv/bbs covers /srv/bbs/node1 but not /srv/bbs2.
    bool under = root == "/" || linuxDir == root ||
                 (linuxDir.compare(0, root.size(), root) == 0 && linuxDir[root.size()] == '/');
    size_t len = root == "/" ? 1 : root.size() + 1;
    // The deepest root wins, so a drive set to /srv/bbs beats C: at /. Between equal roots the
    // earlier letter stays.
    if (under && (drive < 0 || len > best)) {
      best = len;
      drive = i;
    }
  }
  if (drive < 0) return false;
  dos = std::string(1, char('A' + drive)) + ":\\";
  // With D: at /srv/bbs, best is 9, so /srv/bbs/node1 leaves node1 and gives D:\node1\. When the
  // directory is the root itself, best is one more than its length and the rest must be empty,
  // because substr would throw past the end.
  std::string rest = linuxDir.size() > best ? linuxDir.substr(best) : "";
  for (char c : rest) dos += c == '/' ? '\\' : c;
  if (dos.back() != '\\') dos += '\\';
  return true;
}

// Takes the bytes up to the first NUL and leaves the terminator out, so the file holds the text
// alone.
std::vector<uint8_t> Screen(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

// One file to write: its full path and its complete content. Run collects them all before it
// writes the first, and their order in the list decides how existing files are treated.
struct Output {
  std::string path;
  std::vector<uint8_t> data;
};

// Fills the record with a fixed sample caller; the node number is the one value that varies. The
// time left and the ANSI and local flags are also described in Help, so change both together.
void MakeDropFile(DoorInfoRec& d, int node) {
  d.SetStr(di::kUserName, di::kUserNameSize, "Sam Caller");
  d.SetStr(di::kLocation, di::kLocationSize, "Springfield, USA");
  d.SetStr(di::kPhoneNr, di::kPhoneNrSize, "555-0123");
  d.SetStr(di::kLastTime, di::kLastTimeSize, "21:14");
  d.SetStr(di::kLastDate, di::kLastDateSize, "01-04-97");
  d.SetStr(di::kFirstDate, di::kFirstDateSize, "03-12-95");
  d.SetStr(di::kBirthDate, di::kBirthDateSize, "07-19-70");
  d.SetU16(di::kMsgPosted, 12);
  d.SetU16(di::kMsgReceived, 30);
  d.SetU16(di::kSecLevel, 20);
  d.SetU16(di::kLastConf, 1);
  d.SetU16(di::kCalls, 42);
  d.SetU16(di::kUploads, 3);
  d.SetU16(di::kDownloads, 17);
  d.SetU16(di::kRatio, 10);
  d.SetU16(di::kRatioType, 0);
  d.SetU16(di::kPageLength, 24);
  d.SetU16(di::kComputerType, 1);
  d.SetU16(di::kTimeDay, 90);
  d.SetU32(di::kDownBytesDay, 1048576);
  d.SetU32(di::kUpBytes, 245760);
  d.SetU32(di::kDownBytes, 3145728);
  d.SetStr(di::kComment, di::kCommentSize, "Test caller made by pcehost");
  d.SetU16(di::kTopUpCps, 1600);
  d.SetU16(di::kTopDownCps, 3400);
  d.SetU32(di::kByteCredit, 0);
  d.SetByte(di::kComPort, 1);
  d.SetU32(di::kBaudRate, 38400);
  d.SetU32(di::kLockRate, 38400);
  d.SetByte(di::kConfNumber, 1);
  // Run admits only 0 to 9, so the cast to a byte loses nothing.
  d.SetByte(di::kNodeNumber, uint8_t(node));
  d.SetI16(di::kTimeLeft, 60);
  d.SetFlag(di::kAnsiGraphics, true);
  d.SetFlag(di::kLocalLogin, true);
  d.SetByte(di::kPortDriver, 0);
}

// textDir must be a DOS name that ends in a backslash. Run has already checked that it fits the
// field.
void MakeConfig(BbsConfigRec& c, const std::string& textDir) {
  c.SetStr(bc::kBoardName, bc::kBoardNameSize, "Vantor Test BBS");
  c.SetStr(bc::kSysopName, bc::kSysopNameSize, "The Sysop");
  const char* types[] = {"IBM PC/XT", "IBM AT", "IBM PS/2", "Amiga", "Atari ST", "Macintosh"};
  // The name slots lie 16 bytes apart: entry 2, IBM PS/2, starts 32 bytes after
  // kComputerTypeNames. Slots after the sixth are not set here.
  for (size_t i = 0; i < sizeof types / sizeof *types; ++i)
    c.SetStr(bc::kComputerTypeNames + 16 * i, bc::kComputerTypeNameSize, types[i]);
  c.SetStr(bc::kTextFileDir, bc::kTextFileDirSize, ShortStr(textDir));
  // Each colour is a whole sequence with a real ESC byte. The leading 0 resets the attributes
  // first, so the bold of one colour does not carry over into the next.
  c.SetStr(bc::kColor91, bc::kColorSize, "\x1b[0;37m");
  c.SetStr(bc::kColor92, bc::kColorSize, "\x1b[0;1;34m");
  c.SetStr(bc::kColor93, bc::kColorSize, "\x1b[0;1;37m");
  c.SetStr(bc::kColor94, bc::kColorSize, "\x1b[0;34m");
  c.SetStr(bc::kChatColorSysop, bc::kColorSize, "\x1b[0;1;33m");
  c.SetStr(bc::kChatColorCaller, bc::kColorSize, "\x1b[0;1;36m");
  c.SetByte(bc::kPortIrq, 0);
  c.SetU16(bc::kPortBase, 0);
  c.SetStr(bc::kBbsLocation, bc::kBbsLocationSize, "Springfield, USA");
}

// Returns the records back to back with no header or count, so a record's number is simply its
// place in confs. dosDir must already end in a backslash.
std::vector<uint8_t> MakeConferences(const std::string& dosDir) {
  struct Conf {
    const char* name;
    const char* sub;
    bool inUse;
  };
  const Conf confs[] = {{"Main Board", "MAIN", true},
                        {"Programming", "PROG", true},
                        {"Games", "GAMES", false},
                        {"Sysops Only", "SYSOP", true}};
  std::vector<uint8_t> all;
  for (const Conf& c : confs) {
    ConfRec r;
    r.SetStr(cf::kName, cf::kNameSize, c.name);
    r.SetStr(cf::kDir, cf::kDirSize, ShortStr(dosDir + "CONF\\" + c.sub + "\\"));
    r.SetFlag(cf::kDirInUse, c.inUse);
    all.insert(all.end(), r.bytes, r.bytes + r.kSize);
  }
  return all;
}

// Run puts this before each sequence; the tables there hold only the part from the bracket on.
constexpr const char* kEsc = "\x1b";

// Parses the arguments, makes the directories, works out the DOS name, builds every file in memory
// and only then writes. The directories come first because realpath needs them to exist, so a
// later refusal can leave empty ones behind.
int Run(const std::vector<std::string>& args) {
  std::string dir;
  int node = 0;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsHelp(a)) {
      Help(stdout);
      return kExitOk;
    } else if (a == "--force") {
      force = true;
    } else if (a == "--node" || a.rfind("--node=", 0) == 0) {
      // The separate form consumes the next argument; as the last argument it yields an empty
      // value, which the check below refuses. The joined form skips the seven characters of
      // --node=.
      std::string v = a == "--node" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(7);
      // Exactly one digit is accepted, as it becomes the last character of the node's file names.
      // Both 10 and 05 are refused.
      if (v.size() != 1 || v[0] < '0' || v[0] > '9') {
        std::fprintf(stderr, "pcehost init: --node: '%s' is not allowed; the range is 0 to 9\n",
                     v.c_str());
        return kExitUsage;
      }
      node = v[0] - '0';
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "pcehost init: unknown option '%s'\n", a.c_str());
      return kExitUsage;
    } else if (dir.empty()) {
      dir = a;
    } else {
      Help(stderr);
      return kExitUsage;
    }
  }
  if (dir.empty()) {
    Help(stderr);
    return kExitUsage;
  }
  // Every missing directory on the way, as mkdir -p makes them.
  for (size_t i = 1; i <= dir.size(); ++i) {
    // Stops at each slash and at the end: a/b/c makes a, then a/b, then a/b/c. Starting at 1 keeps
    // the leading slash of an absolute path from giving an empty name.
    if (i < dir.size() && dir[i] != '/') continue;
    std::string d = dir.substr(0, i);
    // EEXIST also comes back for a plain file of that name; the next mkdir beneath it, at the
    // latest the one for TEXT, then fails and reports it.
    if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "pcehost init: %s: %s\n", d.c_str(), std::strerror(errno));
      return kExitFailure;
    }
  }
  if (mkdir((dir + "/TEXT").c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "pcehost init: %s/TEXT: %s\n", dir.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) {
    std::fprintf(stderr, "pcehost init: %s: %s\n", dir.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  std::string abs = real;
  std::string dos;
  if (!DosName(abs, dos)) {
    std::fprintf(stderr, "pcehost init: %s is on no DOS drive (see VANTOR_DRIVE_x)\n", abs.c_str());
    return kExitFailure;
  }
  if (dos.size() + 5 > bc::kTextFileDirSize - 1) {
    std::fprintf(stderr, "pcehost init: the DOS name %s is too long for TextFileDir\n", dos.c_str());
    return kExitFailure;
  }

  DoorInfoRec drop;
  MakeDropFile(drop, node);
  BbsConfigRec config;
  MakeConfig(config, dos + "TEXT\\");
  BbsDatRec dat;
  dat.SetU32(bd::kTotalCalls, 12345);
  dat.SetU16(bd::kTodayCalls, 17);

  std::string n = std::to_string(node);
  std::string esc = kEsc;
  // The first kNodeFiles entries belong to the node and the rest are shared. A new per-node file
  // must go among the first ones, with kNodeFiles raised to match.
  std::vector<Output> out = {
      {abs + "/PCEDOOR.DA" + n, std::vector<uint8_t>(drop.bytes, drop.bytes + drop.kSize)},
      {abs + "/EXPRESS.CF" + n, std::vector<uint8_t>(config.bytes, config.bytes + config.kSize)},
      {abs + "/CONFER.CFG", MakeConferences(dos)},
      {abs + "/BBS.DAT", std::vector<uint8_t>(dat.bytes, dat.bytes + dat.kSize)},
  };
  struct ScreenText {
    const char* name;
    const char* colour;
    const char* line;
  };
  const ScreenText screens[] = {
      {"TEXT/CHATSTART", "[0;1;33m", "The sysop has broken in to chat with you."},
      {"TEXT/CHATEND", "[0;1;33m", "The sysop has left the chat. Back to the door..."},
      {"TEXT/LOCKOUT", "[0;1;31m", "You have been locked out of this system by the sysop."},
      {"TEXT/TIMEOUT", "[0;1;31m", "Your time is up for today. Please call again tomorrow."},
  };
  for (const ScreenText& s : screens) {
    // The ANSI form ends with a reset, so the screen's colour does not run on into what is printed
    // next. The ASCII form is the same line without sequences.
    std::string ans = esc + s.colour + s.line + "\r\n" + esc + "[0m";
    std::string asc = std::string(s.line) + "\r\n";
    out.push_back({abs + "/" + s.name + ".ANS", Screen(ans.c_str())});
    out.push_back({abs + "/" + s.name + ".ASC", Screen(asc.c_str())});
  }
  std::string demoAns = esc + "[0;1;36m  Welcome to the Vantor Test BBS" + "\r\n" + esc +
                        "[0;36m  This is the DEMO screen, in its ANSI form." + "\r\n" + esc +
                        "[0;1;34m  " + std::string(40, '\xC4') + esc + "[0m\r\n";
  std::string demoAsc =
      "  Welcome to the Vantor Test BBS\r\n  This is the DEMO screen, in its plain form.\r\n";
  out.push_back({abs + "/DEMO.ANS", Screen(demoAns.c_str())});
  out.push_back({abs + "/DEMO.ASC", Screen(demoAsc.c_str())});

  // The node's own records come first; the shared files after them, which a directory that
  // already serves other nodes keeps as they are.
  constexpr size_t kNodeFiles = 2;
  if (!force) {
    // Both node files are checked before anything is written, so a refusal leaves the existing
    // files unchanged.
    for (size_t i = 0; i < kNodeFiles; ++i) {
      if (access(out[i].path.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "pcehost init: %s exists; give --force to replace the host files\n",
                     out[i].path.c_str());
        return kExitFailure;
      }
    }
  }
  std::string err;
  for (size_t i = 0; i < out.size(); ++i) {
    const Output& o = out[i];
    // Decided file by file: adding node 3 beside node 0 writes PCEDOOR.DA3 and EXPRESS.CF3, keeps
    // the shared files that exist and fills in those that are missing.
    if (!force && i >= kNodeFiles && access(o.path.c_str(), F_OK) == 0) continue;
    // The first failure ends the run, and files already written stay. If the node's records are
    // among them, a second run needs --force.
    if (!WriteFileAtomic(o.path, o.data, err)) {
      std::fprintf(stderr, "pcehost init: %s\n", err.c_str());
      return kExitFailure;
    }
  }
  std::string pcexpress = dos.size() > 3 ? dos.substr(0, dos.size() - 1) : dos;
  std::printf("host directory for node %d written to %s\n", node, abs.c_str());
  std::printf("PCEXPRESS=%s\n", pcexpress.c_str());
  return kExitOk;
}

// Its constructor adds the verb before main looks it up; nothing else refers to this object.
VerbRegistrar g_init({"init", "write a complete host directory for a node", Run});

}  // namespace
}  // namespace pcehost
