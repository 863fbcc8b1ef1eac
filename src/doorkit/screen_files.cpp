// Screen-file display with the More prompt.
#include "doorkit/screen_files.h"

#include <cstring>
#include <string>
#include <vector>

#include "comm/port.h"
#include "doorkit/door_state.h"
#include "doorkit/drop_files.h"
#include "doorkit/key_input.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "machine/bios.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "textutil/file_helpers.h"

namespace {

constexpr int kOpenAttempts = 101;
constexpr int kCtrlZ = 26;
constexpr int kCr = 13;
constexpr int kLf = 10;

// The next byte of the file, -1 at its end. A read error is a run-time error; the file
// is closed first, so no handle outlives the display.
int Next(rt::TextRec& f) {
  int c = rt::PeekChar(f);
  if (rt::InOutRes) {
    int e = rt::IOResult();
    rt::Close(f);
    rt::InOutRes = e;
    rt::IoCheck();
  }
  return c;
}

void CloseFile(rt::TextRec& f) {
  if (ChannelState(f) > 1) rt::Close(f);
  rt::IOResult();
}

// A DOOR32.SYS has no screen length: the caller's window tells it, else a terminal's 24.
uint16_t PageLength() {
  if (DoorState.DropFileKind != uint8_t(DropKind::kDoor32)) return DoorInfo.PageLength();
  int rows = DoorState.LocalMode ? 0 : rt::CallerWindowRows(DoorInfo.ComPort());
  return uint16_t(rows > 0 ? rows : 24);
}

}  // namespace

bool ShowFile(const ShortStr& nameIn, bool more) {
  ShortStr name = nameIn.Sub(0, 79);
  ShortStr chosen;
  if (FileExists(name)) chosen = name;
  else if (DoorState.AnsiOn && FileExists(name + ".ANS")) chosen = name + ".ANS";
  else if (FileExists(name + ".ASC")) chosen = name + ".ASC";
  else return false;

  rt::TextRec f;
  bool open = false;
  for (int i = 0; i < kOpenAttempts && !open; ++i) {
    AssignShared(f, chosen, true, true);
    rt::Reset(f);
    open = rt::IOResult() == 0;
  }
  if (!open) return false;

  // 16-bit, so a page length of 0 never prompts and 1 prompts after every line.
  uint16_t limit = uint16_t(PageLength() - 1);
  uint8_t lines = 0;
  for (;;) {
    int c = Next(f);
    if (c < 0 || c == kCtrlZ) break;
    // The text up to the next CR or Ctrl-Z in what the buffer holds goes in one write; the
    // first byte goes whatever it is.
    std::string_view ahead = rt::BufferedAhead(f);
    const char* run = ahead.data();
    size_t len = ahead.size();
    for (char end : {char(kCr), char(kCtrlZ)})
      if (const void* at = std::memchr(run + 1, end, len - 1))
        len = size_t(static_cast<const char*>(at) - run);
    size_t sent = DoorWriteRaw(std::string_view(run, len));
    rt::TakeBuffered(f, sent);
    if (sent < len) break;  // the carrier is gone
    int n = Next(f);
    if (n != kCr && n != kCtrlZ && n >= 0) continue;
    if (n == kCr) {
      rt::ReadChar(f);
      if (Next(f) == kLf) rt::ReadChar(f);
    }
    DoorNewLine();
    ++lines;
    if (!more || lines < limit) continue;
    DoorSaveCursor();
    DoorWrite("More [Y/n] >");
    KeyCode key = GetKey();
    if (key == 'n' || key == 'N') {
      DoorNewLine();
      CloseFile(f);
      FlushAll();
      return true;
    }
    DoorRestoreCursor();
    lines = 0;
  }
  CloseFile(f);
  return true;
}

void ShowKitScreen(const char* name) {
  std::vector<ShortStr> dirs;
  bool today = DoorState.DropFileKind == uint8_t(DropKind::kDoor32) ||
               DoorState.DropFileKind == uint8_t(DropKind::kDoorSys);
  if (!today || DoorState.ConfigRead) {
    dirs.push_back(BbsConfig.TextFileDir());
  } else {
    std::string drop = DoorState.DropFileRead ? DoorState.DropFileName.Str() : std::string();
    size_t cut = drop.find_last_of("\\/");
    dirs.push_back(ShortStr(cut == std::string::npos ? std::string() : drop.substr(0, cut + 1)));
    std::string text_dir = rt::MachineSetting("VANTOR_TEXT_DIR"), dos;
    if (!text_dir.empty() && rt::DosNameOfLinuxPath(text_dir, dos))
      dirs.push_back(ShortStr(dos + (dos.empty() || dos.back() == '\\' ? "" : "\\")));
  }
  std::string looked;
  for (const ShortStr& dir : dirs) {
    if (ShowFile(dir + name, false)) return;
    std::string shown = rt::LinuxPathOfDosName(dir.Empty() ? "." : dir.Str());
    looked += (looked.empty() ? "" : ", ") + shown;
  }
  rt::LogEvent("screen %s not found (.ANS or .ASC, looked in %s)", name, looked.c_str());
}

void FlushInputs() {
  ClearLocalTypeAhead();
  // Keystrokes the terminal delivered that have not reached the ring yet go too, or they
  // would show up as answers to whatever comes next.
  machine::BiosDropPendingKeys();
  if (!DoorState.LocalMode && DoorState.Port) FlushInput(DoorState.Port);
}

void FlushPortOutput() {
  if (!DoorState.LocalMode && DoorState.Port) FlushOutput(DoorState.Port);
}

void FlushAll() {
  FlushPortOutput();
  FlushInputs();
}
