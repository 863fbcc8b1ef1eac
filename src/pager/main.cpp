#include "platform/runtime.h"
int main() {
  rt::RuntimeInit();
  rt::Halt(0);
}
