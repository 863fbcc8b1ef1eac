// The door core's global records.
#include "doorkit/door_state.h"

#include "doorkit/records.h"

DoorStateRec DoorState;
DoorInfoRec DoorInfo;
BbsConfigRec BbsConfig;

void ResetDoorStateForTests() {
  DoorState = DoorStateRec();
  DoorInfo.Clear();
  BbsConfig.Clear();
}
