// The verbs of pcehost. Each verb lives in its own file and registers itself, so a new
// verb is one more file.
#pragma once

#include <string>
#include <vector>

namespace pcehost {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Verb {
  const char* name;
  const char* summary;  // one line for the overall help
  int (*run)(const std::vector<std::string>& args);  // arguments after the verb
};

// Adds a verb; called from a static object in the verb's file.
bool RegisterVerb(const Verb& v);
struct VerbRegistrar {
  explicit VerbRegistrar(const Verb& v) { RegisterVerb(v); }
};

bool IsHelp(const std::string& arg);

}  // namespace pcehost
