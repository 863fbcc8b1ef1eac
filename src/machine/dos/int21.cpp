// Dispatches INT 21h by AH to the registered service functions.
#include "machine/dos/int21.h"

namespace machine {

namespace {
DosFunction g_fns[256];

void Int21(Regs& r) {
  DosFunction f = g_fns[r.ah];
  if (f) {
    f(r);
  } else {
    DosFail(r, kDosErrInvalidFunction);
  }
}
}  // namespace

void DosRegisterFunction(uint8_t ah, DosFunction fn) { g_fns[ah] = fn; }
bool DosFunctionRegistered(uint8_t ah) { return g_fns[ah] != nullptr; }

void DosDispatcherInit() { SetIntVec(kIntDos, Int21); }

}  // namespace machine
