// The host files pcehost knows, their fields by name, and safe reading and writing of
// them (a write goes to a temporary file that is renamed over the old one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcehost {

enum class FileKind { DropFile, Config, Conferences, BbsDat };

// What kind of host file a path is, from its name (PCEDOOR.DA<n>, EXPRESS.CF<n>,
// CONFER.CFG, BBS.DAT, in any case). False for any other name.
bool KindFromName(const std::string& path, FileKind& kind);
size_t RecordSize(FileKind kind);
const char* KindName(FileKind kind);

enum class FieldType { Str, Color, U8, U16, I16, U32, I32, Flag };

struct Field {
  std::string name;
  size_t offset;
  FieldType type;
  size_t size;       // strings: the field's bytes (capacity + 1)
  int64_t min, max;  // numbers
  const char* note;  // shown by show --help and in errors; may be empty
};

// The fields of a record kind (CONFER.CFG: the fields of one record).
const std::vector<Field>& Fields(FileKind kind);
const Field* FindField(FileKind kind, const std::string& name);

// A field's value as show prints it.
std::string FormatField(const Field& f, const uint8_t* rec);
// Parses text into the field; on failure returns false with a message naming the field
// and what it accepts.
bool ParseField(const Field& f, const std::string& text, uint8_t* rec, std::string& error);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error);
// Tells the kind of a host file by its name and reads it whole. On failure prints why,
// prefixed by "pcehost VERB:", and returns the exit status (usage or failure); else 0.
int LoadHostFile(const char* verb, const std::string& path, FileKind& kind,
                 std::vector<uint8_t>& data);
// Writes data to a temporary file beside path, flushes it to disk and renames it over
// path, so a crash leaves either the old file or the new one, never a cut one.
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error);

}  // namespace pcehost
