// The DOS environment block and the private copy of it.
#include "shell/env.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "machine/dos/process.h"
#include "machine/memory.h"

namespace {

EnvCopyRec g_copy;
bool g_have_copy = false;
// The whole text of copy entries the block held at more than 255 characters, by entry
// index (empty: the entry is whole). The door reads the short entry; a child gets these.
std::vector<std::string> g_whole;

// Walks the strings of the DOS environment block; the block ends at an empty string or
// at the end of its memory. fn gets the string cut at 255 characters and the whole text.
template <typename Fn>
void ForEachBlockString(Fn fn) {
  uint32_t a = machine::Linear(machine::EnvironmentSegment(), 0);
  uint32_t end = a + machine::EnvironmentSize();
  while (a < end && machine::PeekB(a) != 0) {
    std::string whole;
    while (a < end && machine::PeekB(a) != 0) {
      whole += char(machine::PeekB(a));
      ++a;
    }
    ++a;
    if (!fn(ShortStr(whole), whole)) return;
  }
}

// The entry names the variable: its characters equal the name's without regard to case,
// and "=" follows them.
bool Matches(const ShortStr& entry, const ShortStr& name) {
  if (entry.Length() <= name.Length()) return false;
  for (int i = 0; i < name.Length(); ++i)
    if (UpCase(entry[i]) != UpCase(name[i])) return false;
  return entry[name.Length()] == '=';
}

int FindInCopy(const ShortStr& name) {
  for (int i = 0; i < g_copy.count; ++i)
    if (!g_copy.entries[i].Empty() && Matches(g_copy.entries[i], name)) return i;
  return -1;
}

// Changes the capacity but not count. On failure the old array stays valid; a null result for n =
// 0 is accepted because no storage is needed.
bool Grow(int n) {
  void* p = std::realloc(static_cast<void*>(g_copy.entries), sizeof(ShortStr) * size_t(n));
  if (!p && n > 0) return false;
  g_copy.entries = static_cast<ShortStr*>(p);
  return true;
}

bool CreateCopy() {
  int n = 0;
  ForEachBlockString([&](const ShortStr&, const std::string&) { return ++n, true; });
  if (!Grow(n)) return false;
  int i = 0;
  g_whole.assign(size_t(n), std::string());
  ForEachBlockString([&](const ShortStr& s, const std::string& whole) {
    if (i >= n) return false;
    if (whole.size() > size_t(s.Length())) g_whole[size_t(i)] = whole;
    new (&g_copy.entries[i++]) ShortStr(s);
    return true;
  });
  g_copy.count = i;
  g_have_copy = true;
  return true;
}

}  // namespace

ShortStr GetEnvVar(const ShortStr& name) {
  if (g_have_copy) {
    int i = FindInCopy(name);
    if (i < 0) return ShortStr();
    const ShortStr& e = g_copy.entries[i];
    return e.Sub(e.Find('=') + 1);
  }
  ShortStr key;
  for (int i = 0; i < name.Length() && i < 31; ++i) key.Append(UpCase(name[i]));
  key.Append('=');
  ShortStr value;
  ForEachBlockString([&](const ShortStr& s, const std::string&) {
    if (s.Length() >= key.Length() && s.Sub(0, key.Length()) == key) {
      value = s.Sub(key.Length());
      return false;
    }
    return true;
  });
  return value;
}

void PutEnvVar(const ShortStr& assignment) {
  if (!g_have_copy && !CreateCopy()) return;
  int eq = assignment.Find('=');
  if (eq < 0) return;
  ShortStr s = assignment;
  for (int i = 0; i <= eq; ++i) s.Set(i, UpCase(s[i]));
  ShortStr name = s.Sub(0, eq);
  bool deleting = eq + 1 >= s.Length();
  int i = FindInCopy(name);
  if (i >= 0) {
    g_copy.entries[i] = deleting ? ShortStr() : s;
    if (size_t(i) < g_whole.size()) g_whole[size_t(i)].clear();
    return;
  }
  if (deleting) return;
  if (!Grow(g_copy.count + 1)) return;
  new (&g_copy.entries[g_copy.count++]) ShortStr(s);
}

const EnvCopyRec* EnvCopy() { return g_have_copy ? &g_copy : nullptr; }

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> v;
  if (g_have_copy) {
    for (int i = 0; i < g_copy.count; ++i) {
      if (g_copy.entries[i].Empty()) continue;
      bool whole = size_t(i) < g_whole.size() && !g_whole[size_t(i)].empty();
      v.push_back(whole ? g_whole[size_t(i)] : std::string(g_copy.entries[i].View()));
    }
  } else {
    ForEachBlockString([&](const ShortStr&, const std::string& whole) {
      return v.push_back(whole), true;
    });
  }
  return v;
}

void EnvModuleInit() {
  std::free(static_cast<void*>(g_copy.entries));
  g_copy = EnvCopyRec();
  g_have_copy = false;
  g_whole.clear();
}
