/* The start-up bench's baseline: a static program that does the least a door must, writing
   one byte to the inherited descriptor VANTOR_COM1 names ("fd:N"). */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  const char* com = getenv("VANTOR_COM1");
  if (!com || strncmp(com, "fd:", 3) != 0) return 2;
  return write(atoi(com + 3), "x", 1) == 1 ? 0 : 1;
}
