// The running program as DOS sees it: its program header (PSP) and its environment block,
// built at power-on from the Linux process environment, both in blocks of the DOS arena.
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {

// Lays out the DOS arena and loads the door into it: the environment block (NAME=value
// strings, each zero-terminated, then an empty string) from the process environment, then
// the program's own block, its header first, shrunk to the program's size as a loaded
// program does, so that the rest of conventional memory is free. Run again, it starts over.
void DosProcessInit();
uint16_t CurrentPsp();
uint16_t EnvironmentSegment();
// Size in bytes of the environment block's memory.
uint16_t EnvironmentSize();

// Program header fields.
constexpr uint16_t kPspMemTop = 0x02;        // first segment past the program's block
constexpr uint16_t kPspParent = 0x16;
constexpr uint16_t kPspHandleTable = 0x18;   // 20 one-byte entries, FF = free
constexpr uint16_t kPspEnvSeg = 0x2C;
constexpr uint16_t kPspHandleCount = 0x32;
constexpr uint16_t kPspHandlePtr = 0x34;     // far pointer to the handle table
constexpr uint16_t kPspFcb1 = 0x5C;
constexpr uint16_t kPspFcb2 = 0x6C;
constexpr uint16_t kPspCommandTail = 0x80;   // length, text, carriage return
// Paragraphs of the program's block (header, code, data and stack), as loaded.
constexpr uint16_t kProgramParas = 0x1000;

// The Linux process behind the running program, and whether a process of that id runs
// (a program can name its files after itself, and a later run tell leftovers apart).
uint32_t HostProcessId();
bool HostProcessRunning(uint32_t id);

// Writes the command tail at offset 80h (cut to 126 characters).
void DosSetCommandTail(std::string_view tail);

}  // namespace machine
