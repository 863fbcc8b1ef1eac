// The node's status for the machine's console, refreshed from the key wait.
#include "doorkit/node_status.h"

#include "comm/timers.h"
#include "doorkit/door_state.h"
#include "doorkit/records.h"
#include "edge/console.h"
#include "edge/node_file.h"
#include "edge/recording.h"
#include "platform/runtime.h"

namespace {
const char* g_activity = nullptr;
}  // namespace

void DoorServeConsole() {
  machine::ConsoleServeWatch(DoorState.HostDir.Str(), DoorState.Node);
  machine::RecordingSetNode(DoorState.Node);
  // Viewers on other machines sharing the host directory find the node by its file; a
  // door told to serve no viewers leaves none.
  if (rt::MachineSetting("VANTOR_WATCH") != "off")
    machine::NodeFileOpen(DoorState.HostDir.Str(), DoorState.Node);
  DoorReportStatus();
}

const char* DoorSetActivity(const char* doing) {
  const char* was = g_activity;
  g_activity = doing;
  DoorReportStatus();
  return was;
}

void DoorReportStatus() {
  // One report kept and filled in place: the key wait reports every idle second, and a
  // caller's name too long for a string's own room would otherwise be copied to the heap
  // each time.
  static machine::NodeStatus s;
  if (DoorState.DropFileRead) {
    ShortStr name = DoorInfo.UserName();
    s.caller.assign(name.View());
  } else {
    s.caller.clear();
  }
  s.doing = g_activity ? g_activity : "at the prompt";
  s.minutes_left = machine::NodeStatus::kUnknown;
  if (DoorState.TimeLimitOn && DoorState.DropFileRead) s.minutes_left = MinutesLeft();
  // The idle timer runs from the first key wait on; before that it is all zero.
  const TickTimer& t = DoorState.IdleTimer;
  s.idle_seconds = machine::NodeStatus::kUnknown;
  if (t.start != 0 || t.expiry != 0) s.idle_seconds = ElapsedSecs(DoorState.IdleTimer);
  machine::ConsoleSetNodeStatus(s);
  machine::NodeFileUpdate(s);
}
