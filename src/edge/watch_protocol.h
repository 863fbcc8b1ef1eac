// The viewer protocol of the console's watch point. The door greets each connection with
// one line ("+..." accepted, "-reason" refused). A viewer then sends frames: a type byte,
// a 16-bit little-endian length and that many bytes. The door sends the viewer's terminal
// its drawing, raw; a status query gets one line back. A viewer of cells (a dashboard that
// draws the screen itself) gets frames instead: screen rows, the status line, the tone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace machine {

constexpr uint8_t kWatchVersion = 1;
constexpr char kWatchGreeting[] = "+vantor-watch 1";
// The refusal of a door that has no free slot: the node runs, it is only busy.
constexpr char kWatchBusy[] = "-busy:";

// Frame types.
constexpr uint8_t kWatchHello = 'H';  // version, cols u16, rows u16, erase char, flags, TERM
constexpr uint8_t kWatchKeys = 'K';   // bytes typed on the viewer's terminal
constexpr uint8_t kWatchSize = 'Z';   // cols u16, rows u16: the viewer's terminal resized
constexpr uint8_t kWatchQuery = 'Q';  // no payload: the node's status line, then close

constexpr uint8_t kWatchFlagNoBell = 0x01;
constexpr uint8_t kWatchFlagCells = 0x02;  // send this viewer cells, not a terminal's drawing

// Frames the door sends a viewer of cells (the same framing).
// Screen: rows u8, cursor column u8, cursor row u8, cursor shown u8, then changed rows,
// each its row number u8 and 80 cells of (character in code page 437, attribute).
constexpr uint8_t kWatchScreen = 'D';
constexpr uint8_t kWatchStatus = 'S';       // the status line as a query gets it, no newline
constexpr uint8_t kWatchTone = 'T';         // no payload: the speaker started a tone
constexpr uint8_t kWatchNotice = 'N';       // the standing notice in UTF-8, empty when none
constexpr uint8_t kWatchShell = 'R';        // payload 1 or 0: a shell has the console's terminal
constexpr uint8_t kWatchShellOutput = 'P';  // what the shell wrote on its terminal, raw
// The terminal a viewer of cells gives a shell: its size, and the type its reader follows.
constexpr int kWatchCellsCols = 80, kWatchCellsRows = 25;
constexpr char kWatchCellsTerm[] = "vt100";

// A larger frame is a protocol error, so a connection never makes the door buffer more.
constexpr size_t kWatchMaxPayload = 1024;
constexpr size_t kWatchMaxTerm = 64;
// A terminal size outside 1..kWatchMaxSide is refused.
constexpr int kWatchMaxSide = 1000;

struct WatchFrame {
  uint8_t type = 0;
  // Hello and Size
  int cols = 0, rows = 0;
  // Hello
  uint8_t version = 0;
  uint8_t erase = 0x7F;
  uint8_t flags = 0;
  std::string term;
  // Keys
  std::string keys;
};

// Splits the viewer's byte stream into frames; state survives split reads.
class WatchFrameReader {
 public:
  // Appends the frames completed by these bytes. False on a protocol error (an unknown
  // type, a length or size out of range, a short hello); nothing after it is read.
  bool Feed(const void* data, size_t n, std::vector<WatchFrame>& out);
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 private:
  bool Finish(std::vector<WatchFrame>& out);
  bool Fail(const char* why);

  uint8_t head_[3] = {};
  size_t head_len_ = 0;
  std::string payload_;
  size_t want_ = 0;
  bool failed_ = false;
  std::string error_;
};

std::string WatchEncodeHello(int cols, int rows, uint8_t erase, uint8_t flags,
                             const std::string& term);
std::string WatchEncodeKeys(const void* data, size_t n);  // split into frames as needed
std::string WatchEncodeSize(int cols, int rows);
std::string WatchEncodeQuery();

// The door's side of a viewer of cells: a frame of any of the types above.
std::string WatchEncodeFrame(uint8_t type, const std::string& payload);

}  // namespace machine
