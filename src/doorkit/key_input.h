// Key input: the one idle loop every key wait goes through, the caller's cursor keys,
// inactivity and the caller's time limit.
#pragma once

#include <cstdint>

#include "doorkit/call_watch.h"

// Key codes of extended keys and the caller's cursor sequences.
constexpr KeyCode kKeyShiftTab = 0x8F;
constexpr KeyCode kKeyF1 = 0xBB;
constexpr KeyCode kKeyF10 = 0xC4;
constexpr KeyCode kKeyHome = 0xC7;
constexpr KeyCode kKeyUp = 0xC8;
constexpr KeyCode kKeyPgUp = 0xC9;
constexpr KeyCode kKeyLeft = 0xCB;
constexpr KeyCode kKeyRight = 0xCD;
constexpr KeyCode kKeyEnd = 0xCF;
constexpr KeyCode kKeyDown = 0xD0;
constexpr KeyCode kKeyPgDn = 0xD1;
constexpr KeyCode kKeyIns = 0xD2;
constexpr KeyCode kKeyDel = 0xD3;
// Alt and a letter: the letter's scan code + 0x80.
constexpr KeyCode kKeyAltQ = 0x90;
constexpr KeyCode kKeyAltT = 0x94;
constexpr KeyCode kKeyAltS = 0x9F;
constexpr KeyCode kKeyAltG = 0xA2;
constexpr KeyCode kKeyAltH = 0xA3;
constexpr KeyCode kKeyAltJ = 0xA4;
constexpr KeyCode kKeyAltL = 0xA6;
constexpr KeyCode kKeyAltZ = 0xAC;
constexpr KeyCode kKeyAltC = 0xAE;

KeyCode WaitKey();
KeyCode GetKey();
bool KeyWaiting();
void ReadCallerKey(KeyCode& key);
// Empties the local keyboard's type-ahead buffer (head := tail, interrupts disabled).
void ClearLocalTypeAhead();
