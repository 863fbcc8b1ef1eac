// The calls' recordings a dashboard lists and replays: the asciicast files of the
// recordings folder, named <node>-<start time>.cast.
#pragma once

#include <string>

namespace pcehost {

class Recordings {
 public:
  explicit Recordings(std::string dir) : dir_(std::move(dir)) {}
  // [{"name":..,"node":N,"size":bytes,"start":"time"}...], newest first; [] without a folder.
  std::string ListJson() const;
  // The recording as it is (an asciicast v2 file) in body; false for a name that is
  // not one of the folder's recordings.
  bool Read(const std::string& name, std::string& body) const;

 private:
  std::string dir_;
};

// Whether name is a recording's file name: digits, '-', the start time, ".cast"; no path.
bool IsRecordingName(const std::string& name);

}  // namespace pcehost
