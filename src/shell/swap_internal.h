// The swap engine's records and the layout of the resident area, shared by the part that
// writes the swap image and the part that runs the child and brings the door back.
#pragma once

#include <cstdint>

#include "machine/memory.h"
#include "platform/shortstr.h"

namespace swap {

// Method word.
constexpr uint16_t kSwapEms = 1;
constexpr uint16_t kSwapXms = 2;
constexpr uint16_t kSwapFile = 4;
constexpr uint16_t kXmsFirst = 16;
constexpr uint16_t kHiddenSwapFile = 64;
constexpr uint16_t kUniqueSwapFile = 128;
constexpr uint16_t kNoPrealloc = 256;
constexpr uint16_t kNoNetPrealloc = 512;
constexpr uint16_t kKeepEnvBlock = 16384;

// Media, as SwapPrepare returns them and SwapControl keeps them.
constexpr uint8_t kMediumNone = 0;
constexpr uint8_t kMediumEms = 1;
constexpr uint8_t kMediumXms = 2;
constexpr uint8_t kMediumFile = 4;
constexpr uint8_t kMediumChain = 0xFF;

// SwapAndExec modes.
constexpr int kModeChain = -1;
constexpr int kModePlain = 0;
constexpr int kModeSwap = 1;

// The part of the door's block that stays while the child runs.
constexpr uint16_t kResidentParas = 88;
constexpr uint16_t kOwnDataOffset = 0x590;  // header paragraph + resident area
constexpr uint16_t kSavedAreaStart = 0x5C;
constexpr uint16_t kSavedAreaSize = 1316;  // 5Ch up to 57Fh
constexpr uint16_t kFilePieceParas = 2048;

// Resident area offsets in the door's program header segment.
constexpr uint16_t kResStack = 0x5C;
constexpr uint16_t kResFcb1 = 0x60;
constexpr uint16_t kResFcb2 = 0x70;
constexpr uint16_t kResOwnTail = 0x80;
constexpr uint16_t kResExecBlock = 0x82;
constexpr uint16_t kResReturnSp = 0x90;
constexpr uint16_t kResDivideVector = 0x92;
constexpr uint16_t kResHandleTable = 0x96;
constexpr uint16_t kResHandleCount = 0xAA;
constexpr uint16_t kResHandles5To10 = 0xB0;
constexpr uint16_t kResStdDups = 0xB6;
constexpr uint16_t kResProgram = 0xBC;
constexpr uint16_t kResTail = 0x10E;
constexpr uint16_t kResStackTop = 0x28E;
constexpr uint16_t kResControl = 0x28F;
constexpr uint16_t kResBlockDesc = 0x2F3;
constexpr uint16_t kResXmsMove = 0x303;
constexpr uint16_t kResExecAx = 0x313;
constexpr uint16_t kResExecFlags = 0x315;
constexpr uint16_t kResRestoreAddr = 0x317;
constexpr uint16_t kResCode = 0x31A;
constexpr uint16_t kResCodeSize = 438;
constexpr uint16_t kResMediumCode = 0x4D0;
constexpr uint16_t kResMediumCodeSize = 168;
constexpr uint16_t kResEnvCopy = 0x580;

// SwapControl: 100 bytes, little-endian, at named offsets.
constexpr uint16_t kCtlXmsEntry = 0;   // far pointer
constexpr uint16_t kCtlNextBlock = 4;
constexpr uint16_t kCtlProgramBlock = 6;
constexpr uint16_t kCtlEnvBlock = 8;
constexpr uint16_t kCtlKeptBlock = 10;
constexpr uint16_t kCtlEmsFrame = 12;
constexpr uint16_t kCtlHandle = 14;
constexpr uint16_t kCtlExtraBlocks = 16;
constexpr uint16_t kCtlMedium = 18;
constexpr uint16_t kCtlSwapName = 19;  // 81 bytes, zero-terminated
constexpr uint16_t kSwapControlSize = 100;
constexpr uint16_t kSwapNameSize = 81;
static_assert(kCtlSwapName + kSwapNameSize == kSwapControlSize);

struct SwapControl {
  uint8_t bytes[kSwapControlSize] = {};
  uint16_t W(uint16_t at) const { return uint16_t(bytes[at] | (bytes[at + 1] << 8)); }
  void SetW(uint16_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  uint8_t Medium() const { return bytes[kCtlMedium]; }
  void SetMedium(uint8_t m) { bytes[kCtlMedium] = m; }
  ShortStr SwapName() const;
  void SetSwapName(const ShortStr& name);
};

// BlockDesc: 16 bytes.
constexpr uint16_t kDescHeader = 0;
constexpr uint16_t kDescSize = 2;
constexpr uint16_t kDescOffset = 4;
constexpr uint16_t kDescParas = 6;
constexpr uint16_t kDescRemaining = 8;
constexpr uint16_t kBlockDescSize = 16;

struct BlockDesc {
  uint16_t header = 0, size = 0, offset = 0, paras = 0, remaining = 0;
  void Store(uint32_t linear) const;
  static BlockDesc Load(uint32_t linear);
};

// The control record of the call in progress and where the engine's code lies (a
// paragraph inside the door's block, far above the resident area).
extern SwapControl g_control;
uint16_t EngineCodeSegment();

// Step 6's DOS 2 naming: the path of a swap file that does not exist yet, starting
// from dir + "VANTOR.SWP" and raising characters from the end while the name is taken.
ShortStr Dos2SwapName(const ShortStr& dir, bool (*exists)(const ShortStr&));

// The swap file name of this process, "VS" + its process id in six hex digits + ".SWP",
// and the process id such a name holds (0 for any other name).
ShortStr OwnSwapFileName();
uint32_t SwapFileOwner(const ShortStr& name);

int SwapPrepare(uint16_t method, const ShortStr& path);
uint16_t SwapAndExec(int mode, const ShortStr& program, const ShortStr& params,
                     uint16_t envSize, uint16_t envSeg, const ShortStr& inName,
                     const ShortStr& outName, const ShortStr& errName);
// Releases whatever medium the control record holds (EMS pages, XMS block, swap file).
void ReleaseMedium();

// The medium as a stream of paragraphs, written at swap-out and read back at restore.
class MediumStream {
 public:
  // restoring: the swap file is opened by the path kept in the control record.
  bool Begin(bool restoring);
  bool Write(uint32_t linear, uint32_t bytes);
  bool Read(uint32_t linear, uint32_t bytes);
  bool End(bool restoring);

 private:
  bool Transfer(uint32_t linear, uint32_t bytes, bool toMedium);
  uint32_t pos_ = 0;  // bytes from the start of the image
  int mapped_ = -1;
};

// Steps 4 to 14 (the resident half).
uint16_t ResidentRun(int mode, const ShortStr& program, const ShortStr& params,
                     uint16_t envSize, uint16_t envSeg, const ShortStr& inName,
                     const ShortStr& outName, const ShortStr& errName,
                     const BlockDesc& own, const uint8_t* savedArea);

}  // namespace swap
