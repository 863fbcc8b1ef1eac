// The door core's global records.
#include "doorkit/door_state.h"

#include "doorkit/records.h"
#include "machine/clock.h"

DoorStateRec DoorState;
DoorInfoRec DoorInfo;
BbsConfigRec BbsConfig;

void ResetDoorStateForTests() {
  DoorState = DoorStateRec();
  DoorInfo.Clear();
  BbsConfig.Clear();
}

int16_t MinutesLeft() {
  machine::LocalDateTime t = machine::LocalNow();
  int h = t.hour;
  // An hour before the start hour is on the next day. Counting it as the same day would
  // give a call that runs over midnight a whole day of extra minutes.
  if (h < int(DoorState.StartHour)) h += 24;
  int r = DoorState.TimeLimit + int(DoorState.StartMinute) - t.minute -
          (h - int(DoorState.StartHour)) * 60;
  return int16_t(r);
}
