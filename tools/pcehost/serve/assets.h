// The dashboard's page, script and styles, built into the program from serve/page/.
#pragma once

#include <cstddef>
#include <string>

namespace pcehost {

struct Asset {
  const char* path;  // as requested: "/", "/app.js", ...
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};

// The asset served at path, or null.
const Asset* FindAsset(const std::string& path);

}  // namespace pcehost
