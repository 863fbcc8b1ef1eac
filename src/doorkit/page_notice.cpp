// The page told to the log and to the sysop's page command.
#include "doorkit/page_notice.h"

#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "platform/log.h"
#include "platform/runtime.h"

void DoorPagingStarts() {
  std::string caller = rt::DosTextForLog(DoorInfo.UserName().Str());
  std::string peer = DoorState.LocalMode ? "local" : rt::CallerLinePeer(DoorInfo.ComPort());
  // An alert: with no log it is one line on standard error, which a service's journal keeps.
  if (caller.empty())
    rt::LogAlert("paging the sysop");
  else
    rt::LogAlert("paging the sysop (caller \"%s\")", caller.c_str());
  std::string command = rt::MachineSetting("VANTOR_ON_PAGE");
  if (command.empty()) return;
  std::vector<std::string> env = {
      "VANTOR_PAGE_NODE=" + std::to_string(DoorState.Node),
      "VANTOR_PAGE_CALLER=" + caller,
      "VANTOR_PAGE_USER=" + (DoorState.UserNumber ? std::to_string(DoorState.UserNumber) : ""),
      "VANTOR_PAGE_PEER=" + peer,
  };
  // Only the program is named: its arguments may hold a push service's token.
  size_t from = command.find_first_not_of(" \t");
  std::string program = command.substr(from, command.find_first_of(" \t", from) - from);
  std::string error;
  if (rt::RunPageCommand(command, env, error))
    rt::LogEvent("page command %s started", program.c_str());
  else
    rt::LogAlert("page command %s not run: %s", program.c_str(), error.c_str());
}
