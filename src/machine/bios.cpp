// BIOS data area, keyboard ring, ticks and the small BIOS services.
#include "machine/bios.h"

#include <cstddef>
#include <deque>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/idle.h"
#include "machine/memory.h"

namespace machine {

namespace {
// Keystrokes from the terminal wait here and enter the type-ahead ring one at a time, as
// a typist's would: a whole paste or a burst from a pty arrives in one read, and programs
// that empty the ring after each key they take must not lose the rest.
struct PendingKey {
  uint8_t ch, scan, shift;
};
std::deque<PendingKey> g_pending;
constexpr std::size_t kMaxPending = 4096;

bool PushToRing(uint8_t ch, uint8_t scan, uint8_t shift);

void FeedTypeAhead() {
  if (g_pending.empty() || PeekW(kBdaKbdHead) != PeekW(kBdaKbdTail)) return;
  PendingKey k = g_pending.front();
  g_pending.pop_front();
  PushToRing(k.ch, k.scan, k.shift);
}

// Shift state per ring slot: the terminal reports modifiers with the key, not as key-down
// and key-up events, so the flags travel with the keystroke.
uint8_t g_slot_shift[16];

int SlotOf(uint16_t off) { return (off - 0x1E) / 2; }

void PollKeyboard() {
  // Let the console's input source deliver what the terminal has sent.
  MachineIdle(0);
  FeedTypeAhead();
}

uint16_t NextOff(uint16_t off) {
  off = uint16_t(off + 2);
  if (off >= PeekW(kBdaKbdBufEndPtr)) off = PeekW(kBdaKbdBufStartPtr);
  return off;
}

uint16_t TakeKey(bool remove) {
  uint16_t head = PeekW(kBdaKbdHead);
  uint16_t w = PeekW(0x400 + head);
  if (remove) {
    uint8_t flags = PeekB(kBdaShiftFlags) & ~0x03;
    PokeB(kBdaShiftFlags, uint8_t(flags | (g_slot_shift[SlotOf(head) & 15] & 0x03)));
    PokeW(kBdaKbdHead, NextOff(head));
  }
  return w;
}

void Int16(Regs& r) {
  switch (r.ah) {
    case 0x00:
    case 0x10:
      FeedTypeAhead();
      while (!BiosKeyAvailable()) {
        bool saved = InterruptsEnabled();
        Sti();
        MachineIdle(kUntilEvent);
        FeedTypeAhead();
        if (!saved) Cli();
      }
      r.ax = TakeKey(true);
      break;
    case 0x01:
    case 0x11:
      PollKeyboard();
      if (BiosKeyAvailable()) {
        r.ax = TakeKey(false);
        r.flags &= ~kFlagZero;
      } else {
        r.flags |= kFlagZero;
      }
      break;
    case 0x02:
    case 0x12:
      r.al = PeekB(kBdaShiftFlags);
      break;
    case 0x05:
      r.al = BiosPushKey(r.cl, r.ch) ? 0 : 1;
      break;
    default:
      break;
  }
}

void Int1A(Regs& r) {
  if (r.ah == 0x00) {
    uint32_t t = BiosTicks();
    r.cx = uint16_t(t >> 16);
    r.dx = uint16_t(t);
    r.al = PeekB(kBdaMidnight);
    PokeB(kBdaMidnight, 0);
  }
}

void Int15(Regs& r) {
  if (r.ax == 0x1000) {
    // DESQview-style "give up time slice": the program runs again when something happens
    // that it can see (an input, a signal, a value it read from the clock going out of date).
    MachineIdle(kUntilEvent);
  } else if (r.ah == 0xC0) {
    r.flags |= kFlagCarry;  // no system configuration table: an AT-class machine
    r.ah = 0x86;
  } else {
    r.flags |= kFlagCarry;
    r.ah = 0x86;
  }
}

void Int2F(Regs& r) {
  if (r.ax == 0x1680) {
    // Windows/OS2 "release VM time slice": the first caller of the pair already waited.
    MachineIdle(0);
    r.al = 0x00;
  }
}
}  // namespace

void BiosInit() {
  PokeW(kBdaKbdBufStartPtr, 0x1E);
  PokeW(kBdaKbdBufEndPtr, 0x3E);
  PokeW(kBdaKbdHead, 0x1E);
  PokeW(kBdaKbdTail, 0x1E);
  PokeB(kBdaShiftFlags, 0);
  PokeW(kBdaEquipment, 0x0021);  // colour 80x25, one diskette drive
  PokeB(0xFFFFE, 0xFC);          // machine model byte: AT
  // A fresh count: a count left from before must not read as a midnight passed.
  PokeD(kBdaTicks, 0);
  PokeB(kBdaMidnight, 0);
  BiosTicks();
  SetIntVec(kIntKeyboard, Int16);
  SetIntVec(kIntTime, Int1A);
  SetIntVec(kIntSystem, Int15);
  SetIntVec(kIntMultiplex, Int2F);
}

bool BiosPushKey(uint8_t ch, uint8_t scan, uint8_t shift) {
  if (g_pending.size() >= kMaxPending) return false;
  // The key enters the ring when the program next asks the keyboard service, not here: a
  // key arriving while the program is still busy with the one before (during an idle
  // call or its output) would otherwise sit in the ring and be thrown away by a program
  // that empties the ring after each key it takes.
  g_pending.push_back(PendingKey{ch, scan, shift});
  return true;
}

void BiosDropPendingKeys() { g_pending.clear(); }

size_t BiosPendingKeyCount() { return g_pending.size() + size_t(BiosKeyCount()); }

namespace {
bool PushToRing(uint8_t ch, uint8_t scan, uint8_t shift) {
  uint16_t tail = PeekW(kBdaKbdTail);
  uint16_t next = NextOff(tail);
  if (next == PeekW(kBdaKbdHead)) return false;
  PokeW(0x400 + tail, uint16_t(ch | (scan << 8)));
  g_slot_shift[SlotOf(tail) & 15] = shift;
  PokeW(kBdaKbdTail, next);
  return true;
}

}  // namespace

bool BiosKeyAvailable() { return PeekW(kBdaKbdHead) != PeekW(kBdaKbdTail); }

int BiosKeyCount() {
  int n = (PeekW(kBdaKbdTail) - PeekW(kBdaKbdHead)) / 2;
  return n < 0 ? n + 16 : n;
}

uint32_t BiosTicks() {
  uint32_t now = BiosTicksQuiet();
  WakeAtTick(now + 1);
  return now;
}

uint32_t BiosTicksQuiet() {
  uint32_t now = TicksSinceMidnight();
  uint32_t old = PeekD(kBdaTicks);
  if (now < old) PokeB(kBdaMidnight, 1);
  PokeD(kBdaTicks, now);
  DeliverInterrupts();
  return now;
}

}  // namespace machine
