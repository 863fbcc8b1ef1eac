// pcehost's FIELD=VALUE parser on any text: the input picks the file kind and is split at
// the first "=" into the field's name and its value, over a record of bytes from the
// input. A value that is refused leaves the record as it was and says why, naming the
// field; one that is taken changes only that field's bytes, reads back (as show prints
// it) as a value that is taken again to the very same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pcehost/host_records.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& field, const std::string& detail) {
  std::fprintf(stderr, "pcehost_fields_fuzz: %s (field %s): %s\n", what, field.c_str(),
               detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pcehost;
  if (size < 2 || size > 1024) return 0;
  const FileKind kinds[] = {FileKind::DropFile, FileKind::Config, FileKind::Conferences,
                            FileKind::BbsDat};
  const FileKind kind = kinds[data[0] % 4];
  const std::vector<Field>& fields = Fields(kind);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Either the name as typed, or one of the real names with the text as its value, so the
  // value parsers are reached as often as the name lookup.
  std::string name, value;
  size_t eq = text.find('=');
  if (eq != std::string::npos) {
    name = text.substr(0, eq);
    value = text.substr(eq + 1);
  } else {
    name = fields[uint8_t(text[0]) % fields.size()].name;
    value = text.substr(1);
  }
  const Field* f = FindField(kind, name);
  if (!f) return 0;

  std::vector<uint8_t> rec(RecordSize(kind));
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = uint8_t(data[i % size] ^ (i * 131));
  const std::vector<uint8_t> before = rec;
  std::string error;
  if (!ParseField(*f, value, rec.data(), error)) {
    if (rec != before) Fail("a refused value changed the record", f->name, value);
    if (error.empty() || error.find(f->name) == std::string::npos)
      Fail("a refusal that does not name the field", f->name, error);
    return 0;
  }
  size_t width = f->size;  // strings; numbers by their type
  switch (f->type) {
    case FieldType::U8:
    case FieldType::Flag: width = 1; break;
    case FieldType::U16:
    case FieldType::I16: width = 2; break;
    case FieldType::U32:
    case FieldType::I32: width = 4; break;
    default: break;
  }
  if (f->offset + width > rec.size()) Fail("a field beyond its record", f->name, "");
  for (size_t i = 0; i < rec.size(); ++i)
    if ((i < f->offset || i >= f->offset + width) && rec[i] != before[i])
      Fail("bytes outside the field changed", f->name, std::to_string(i));
  const std::string shown = FormatField(*f, rec.data());
  std::vector<uint8_t> again = before;
  if (!ParseField(*f, shown, again.data(), error))
    Fail("what show prints is refused by set", f->name, shown + ": " + error);
  if (again != rec) Fail("show then set gives other bytes", f->name, shown);
  return 0;
}
