// The host's fixed-layout records: the caller record of PCEDOOR.DA<n> (DoorInfo, 1704
// bytes) and the node configuration of EXPRESS.CF<n> (BbsConfig, 15211 bytes). Each is a
// byte array read and written whole, so every byte the door does not use is carried
// through; fields are little-endian accessors at named offsets.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/shortstr.h"

// Gives typed access to two fixed-size binary records, each held in one byte buffer. The numeric
// and flag accessors go down to Byte and SetByte, and the text ones to Str and SetStr; all four
// check the offset against N, so an offset past the end reads as zero or empty and writes nothing.
// The derived records add no data, only named accessors that join these primitives to the offsets
// in di and bc. Both shared instances start zeroed, and a setter changes memory only, so saving a
// record is a separate step.
template <size_t N>
class FixedRecord {
 public:
  static constexpr size_t kSize = N;
  uint8_t bytes[N] = {};

  void Clear() { std::memset(bytes, 0, N); }
  uint8_t Byte(size_t off) const { return off < N ? bytes[off] : 0; }
  // A write past the end is dropped in silence. A wider setter that straddles the end therefore
  // stores only the bytes that fit: SetU16 at N - 1 keeps just the low half.
  void SetByte(size_t off, uint8_t v) {
    if (off < N) bytes[off] = v;
  }
  // Joins two bytes, low one first: 0x34 0x12 gives 0x1234. Working by bytes allows odd offsets
  // such as kSecLevel at 0x477 and does not depend on the host's byte order.
  uint16_t U16(size_t off) const { return uint16_t(Byte(off) | (Byte(off + 1) << 8)); }
  void SetU16(size_t off, uint16_t v) {
    SetByte(off, uint8_t(v));
    SetByte(off + 1, uint8_t(v >> 8));
  }
  int16_t I16(size_t off) const { return int16_t(U16(off)); }
  // The signed value goes through its 16-bit pattern: -5 becomes 0xFFFB, is stored as FB FF, and
  // I16 reads it back as -5.
  void SetI16(size_t off, int16_t v) { SetU16(off, uint16_t(v)); }
  // The low word comes first. Bytes 00 C2 01 00 give 0xC200 and 0x0001, which join to 0x1C200, or
  // 115200. The cast before the shift keeps the high word in unsigned 32-bit arithmetic.
  uint32_t U32(size_t off) const { return U16(off) | (uint32_t(U16(off + 2)) << 16); }
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  void SetU32(size_t off, uint32_t v) {
    SetU16(off, uint16_t(v));
    SetU16(off + 2, uint16_t(v >> 16));
  }
  bool Flag(size_t off) const { return Byte(off) != 0; }
  // Stores exactly 1 or 0, while Flag accepts any nonzero byte as true. Setting a flag that was
  // already true can therefore still change its stored byte.
  void SetFlag(size_t off, bool v) { SetByte(off, v ? 1 : 0); }
  // A length-prefixed string in a field of size bytes; a length byte larger than the
  // field (a damaged record) is cut to the field.
  ShortStr Str(size_t off, size_t size) const {
    if (off >= N || size == 0) return ShortStr();
    // One byte of the field holds the length, so a 31-byte field carries at most 30 characters.
    size_t cap = size - 1;
    // A field that would run past the record is cut at its end. With N = 1704, offset 1700 and
    // size 10, the cap is 3: the characters at 1701 to 1703.
    if (off + size > N) cap = N - off - 1;
    size_t len = Byte(off);
    if (len > cap) len = cap;
    return ShortStr(std::string_view(reinterpret_cast<const char*>(bytes + off + 1), len));
  }
  // Text too long for the field is cut to fit. Bytes after the new text keep their old content:
  // "AB" stored over "HELLO" leaves length 2, then A B L L O, and Str returns only "AB".
  void SetStr(size_t off, size_t size, const ShortStr& s) {
    if (off >= N || size == 0) return;
    size_t cap = size - 1;
    if (off + size > N) cap = N - off - 1;
    size_t len = size_t(s.Length()) < cap ? size_t(s.Length()) : cap;
    bytes[off] = uint8_t(len);
    std::memcpy(bytes + off + 1, s.Data(), len);
  }
};

// Field offsets and sizes of DoorInfo.
namespace di {
// Offsets count from the start of the record, and each string size includes the length byte. The
// strings here lie back to back: 0x000 + 31 is 0x01F, and 0x01F + 47 is 0x04E. Changing one
// constant moves no other, so both neighbours need checking.
constexpr size_t kUserName = 0x000, kUserNameSize = 31;
constexpr size_t kLocation = 0x01F, kLocationSize = 47;
constexpr size_t kPhoneNr = 0x04E, kPhoneNrSize = 16;
constexpr size_t kLastTime = 0x05E, kLastTimeSize = 9;
constexpr size_t kLastDate = 0x067, kLastDateSize = 9;
constexpr size_t kFirstDate = 0x070, kFirstDateSize = 9;
constexpr size_t kBirthDate = 0x079, kBirthDateSize = 9;
// Offsets 0x082 to 0x472, between the birth date and this field, have no name here. A new constant
// in such a gap leaves the layout as it is.
constexpr size_t kMsgPosted = 0x473;
constexpr size_t kMsgReceived = 0x475;
constexpr size_t kSecLevel = 0x477;
constexpr size_t kLastConf = 0x479;
constexpr size_t kCalls = 0x47B;
constexpr size_t kUploads = 0x47D;
constexpr size_t kDownloads = 0x47F;
constexpr size_t kRatio = 0x481;
constexpr size_t kRatioType = 0x483;
constexpr size_t kPageLength = 0x485;
constexpr size_t kComputerType = 0x487;
constexpr size_t kTimeDay = 0x489;
constexpr size_t kDownBytesDay = 0x48D;
constexpr size_t kUpBytes = 0x495;
constexpr size_t kDownBytes = 0x499;
constexpr size_t kKillUser = 0x4A0;
constexpr size_t kVipUser = 0x4A9;
constexpr size_t kComment = 0x4B5, kCommentSize = 46;
constexpr size_t kUpBytesWeek = 0x4E3;
constexpr size_t kDownBytesWeek = 0x4E7;
constexpr size_t kTopUpCps = 0x4EC;
constexpr size_t kTopDownCps = 0x4EE;
constexpr size_t kByteCredit = 0x4F0;
constexpr size_t kFileCredit = 0x4F4;
constexpr size_t kUpBytesMonth = 0x4F8;
constexpr size_t kDownBytesMonth = 0x4FC;
constexpr size_t kChatFlag = 0x505;
constexpr size_t kComPort = 0x51A;
constexpr size_t kBaudRate = 0x51B;
constexpr size_t kLockRate = 0x51F;
constexpr size_t kConfNumber = 0x523;
constexpr size_t kNodeNumber = 0x524;
constexpr size_t kTimeLeft = 0x525;
constexpr size_t kAnsiGraphics = 0x527;
constexpr size_t kLocalLogin = 0x567;
constexpr size_t kPortDriver = 0x568;
}  // namespace di

struct DoorInfoRec : FixedRecord<1704> {
  ShortStr UserName() const { return Str(di::kUserName, di::kUserNameSize); }
  ShortStr Location() const { return Str(di::kLocation, di::kLocationSize); }
  ShortStr PhoneNr() const { return Str(di::kPhoneNr, di::kPhoneNrSize); }
  ShortStr LastTime() const { return Str(di::kLastTime, di::kLastTimeSize); }
  ShortStr LastDate() const { return Str(di::kLastDate, di::kLastDateSize); }
  ShortStr FirstDate() const { return Str(di::kFirstDate, di::kFirstDateSize); }
  ShortStr BirthDate() const { return Str(di::kBirthDate, di::kBirthDateSize); }
  ShortStr Comment() const { return Str(di::kComment, di::kCommentSize); }
  uint16_t MsgPosted() const { return U16(di::kMsgPosted); }
  uint16_t MsgReceived() const { return U16(di::kMsgReceived); }
  uint16_t SecLevel() const { return U16(di::kSecLevel); }
  // One of four named setters, with those for KillUser, VipUser and TimeLeft. The base setters are
  // public too, so other fields can still be written by offset.
  void SetSecLevel(uint16_t v) { SetU16(di::kSecLevel, v); }
  uint16_t LastConf() const { return U16(di::kLastConf); }
  uint16_t Calls() const { return U16(di::kCalls); }
  uint16_t Uploads() const { return U16(di::kUploads); }
  uint16_t Downloads() const { return U16(di::kDownloads); }
  uint16_t Ratio() const { return U16(di::kRatio); }
  uint16_t RatioType() const { return U16(di::kRatioType); }
  // ShowFile subtracts 1 from this to get its prompt limit: a value of 24 makes the More prompt
  // appear after 23 lines.
  uint16_t PageLength() const { return U16(di::kPageLength); }
  uint16_t ComputerType() const { return U16(di::kComputerType); }
  uint16_t TimeDay() const { return U16(di::kTimeDay); }
  int32_t DownBytesDay() const { return I32(di::kDownBytesDay); }
  int32_t UpBytes() const { return I32(di::kUpBytes); }
  int32_t DownBytes() const { return I32(di::kDownBytes); }
  bool KillUser() const { return Flag(di::kKillUser); }
  void SetKillUser(bool v) { SetFlag(di::kKillUser, v); }
  bool VipUser() const { return Flag(di::kVipUser); }
  void SetVipUser(bool v) { SetFlag(di::kVipUser, v); }
  int32_t UpBytesWeek() const { return I32(di::kUpBytesWeek); }
  int32_t DownBytesWeek() const { return I32(di::kDownBytesWeek); }
  uint16_t TopUpCps() const { return U16(di::kTopUpCps); }
  uint16_t TopDownCps() const { return U16(di::kTopDownCps); }
  int32_t ByteCredit() const { return I32(di::kByteCredit); }
  int16_t FileCredit() const { return I16(di::kFileCredit); }
  int32_t UpBytesMonth() const { return I32(di::kUpBytesMonth); }
  int32_t DownBytesMonth() const { return I32(di::kDownBytesMonth); }
  bool ChatFlag() const { return Flag(di::kChatFlag); }
  uint8_t ComPort() const { return Byte(di::kComPort); }
  int32_t BaudRate() const { return I32(di::kBaudRate); }
  int32_t LockRate() const { return I32(di::kLockRate); }
  uint8_t ConfNumber() const { return Byte(di::kConfNumber); }
  uint8_t NodeNumber() const { return Byte(di::kNodeNumber); }
  int16_t TimeLeft() const { return I16(di::kTimeLeft); }
  void SetTimeLeft(int16_t v) { SetI16(di::kTimeLeft, v); }
  bool AnsiGraphics() const { return Flag(di::kAnsiGraphics); }
  bool LocalLogin() const { return Flag(di::kLocalLogin); }
  uint8_t PortDriver() const { return Byte(di::kPortDriver); }
};
// Holds only while the struct has no data member besides the byte array and no virtual function;
// either would change the size and break reading and writing the record whole.
static_assert(sizeof(DoorInfoRec) == 1704, "DoorInfo is 1704 bytes");

// Field offsets and sizes of BbsConfig.
namespace bc {
constexpr size_t kBoardName = 0x01F5, kBoardNameSize = 31;
// The 700 bytes run from 0x0214 up to 0x04D0, where the computer type names begin. Only the first
// 256 are read: the length byte and up to 255 characters.
constexpr size_t kSysopName = 0x0214, kSysopNameSize = 256;  // a ShortStr at the start of 700 bytes
constexpr size_t kComputerTypeNames = 0x04D0, kComputerTypeNameSize = 16;
// 0x0706 - 0x04D0 is 566 bytes. Divided by 16 that gives 35 whole entries, with 6 bytes left over.
constexpr size_t kComputerTypeCount = (0x0706 - 0x04D0) / 16;  // 35 fit before TextFileDir
constexpr size_t kTextFileDir = 0x0706, kTextFileDirSize = 122;
// The four colour fields follow one another 11 bytes apart, each a length byte and up to 10
// characters.
constexpr size_t kColor91 = 0x0780, kColorSize = 11;
constexpr size_t kColor92 = 0x078B;
constexpr size_t kColor93 = 0x0796;
constexpr size_t kColor94 = 0x07A1;
constexpr size_t kChatColorSysop = 0x0E4E;
constexpr size_t kChatColorCaller = 0x0E59;
constexpr size_t kPortIrq = 0x13BD;
constexpr size_t kPortBase = 0x13BE;
constexpr size_t kBbsLocation = 0x1497, kBbsLocationSize = 256;
}  // namespace bc

struct BbsConfigRec : FixedRecord<15211> {
  ShortStr BoardName() const { return Str(bc::kBoardName, bc::kBoardNameSize); }
  ShortStr SysopName() const { return Str(bc::kSysopName, bc::kSysopNameSize); }
  // The index counts from 0. Entry 34 starts at 0x06F0 and ends before 0x0700; entry 35 would run
  // into TextFileDir at 0x0706, so it and anything above return an empty string.
  ShortStr ComputerTypeName(size_t i) const {
    if (i >= bc::kComputerTypeCount) return ShortStr();
    return Str(bc::kComputerTypeNames + 16 * i, bc::kComputerTypeNameSize);
  }
  ShortStr TextFileDir() const { return Str(bc::kTextFileDir, bc::kTextFileDirSize); }
  // Pipe codes 51 to 54 insert Color91 to Color94 as they are stored, so an empty field makes its
  // code produce nothing.
  ShortStr Color91() const { return Str(bc::kColor91, bc::kColorSize); }
  ShortStr Color92() const { return Str(bc::kColor92, bc::kColorSize); }
  ShortStr Color93() const { return Str(bc::kColor93, bc::kColorSize); }
  ShortStr Color94() const { return Str(bc::kColor94, bc::kColorSize); }
  ShortStr ChatColorSysop() const { return Str(bc::kChatColorSysop, bc::kColorSize); }
  ShortStr ChatColorCaller() const { return Str(bc::kChatColorCaller, bc::kColorSize); }
  uint8_t PortIrq() const { return Byte(bc::kPortIrq); }
  uint16_t PortBase() const { return U16(bc::kPortBase); }
  ShortStr BbsLocation() const { return Str(bc::kBbsLocation, bc::kBbsLocationSize); }
};
static_assert(sizeof(BbsConfigRec) == 15211, "BbsConfig is 15211 bytes");

// Shared by the whole door: the status bar takes its caller fields from here and ShowFile its page
// length. Until it is filled, numbers read 0, flags false and strings empty.
extern DoorInfoRec DoorInfo;
extern BbsConfigRec BbsConfig;
