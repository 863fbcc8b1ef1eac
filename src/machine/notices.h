// The notice sink: how the machine and its Linux side tell the sysop something without
// knowing who shows it (a standing notice while the program waits for something outside,
// a short alert). Power-on connects the console; without it the notices go nowhere.
#pragma once

#include <string>

namespace machine {

struct NoticeSink {
  // Shown until it is replaced; an empty line removes it.
  void (*notice)(const std::string& line) = nullptr;
  // Shown a few seconds.
  void (*alert)(const std::string& line) = nullptr;
};
void SetNoticeSink(const NoticeSink& sink);

void MachineNotice(const std::string& line);
void MachineAlert(const std::string& line);

}  // namespace machine
