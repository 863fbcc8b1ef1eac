// Environment variables: read from the program's DOS environment block, changed only in a
// private copy (EnvCopy), which a child program receives.
#pragma once

#include <string>
#include <vector>

#include "platform/shortstr.h"

// The value of the variable, or empty. The name is matched without regard to case.
ShortStr GetEnvVar(const ShortStr& name);
// NAME=value sets or replaces the variable in the copy; NAME= deletes it; a text without
// "=" changes nothing.
void PutEnvVar(const ShortStr& assignment);

// The private copy: absent until the first PutEnvVar. Entries are NAME=value, or empty
// for a deleted variable.
struct EnvCopyRec {
  ShortStr* entries = nullptr;
  int count = 0;
};
// Null while there is no copy.
const EnvCopyRec* EnvCopy();
// The environment a child program gets: the copy's non-empty entries in order, or the
// DOS environment block when there is no copy. Variables the block holds at more than 255
// characters reach the child whole (the door's own copy of them is cut), unless the door
// set them anew.
std::vector<std::string> ChildEnvironment();

// Module start-up: no copy.
void EnvModuleInit();
