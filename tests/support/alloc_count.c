/* Preloaded into a program under test: counts its heap allocations in a file that the
   test reads while the program runs (VANTOR_TEST_ALLOC_COUNT names it, eight bytes). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

/* Wraps the allocation calls: each wrapper adds one to a shared counter, then hands over to the
   glibc function that does the work. The constructor maps the counter's file; a call before that,
   or after it failed, passes uncounted. */
extern void* __libc_malloc(size_t n);
extern void* __libc_calloc(size_t n, size_t size);
extern void* __libc_realloc(void* p, size_t n);
extern void* __libc_memalign(size_t align, size_t n);

static volatile uint64_t* g_count;

static void Count(void) {
  if (g_count) __atomic_add_fetch(g_count, 1, __ATOMIC_RELAXED);
}

__attribute__((constructor)) static void Start(void) {
  const char* path = getenv("VANTOR_TEST_ALLOC_COUNT");
  if (!path || !*path) return;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  /* The file needs its eight bytes before the count is touched, as access to a mapped page of an
     empty file raises SIGBUS. The mapping outlives the close below. */
  if (ftruncate(fd, sizeof(uint64_t)) == 0) {
    void* m = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) g_count = m;
  }
  close(fd);
}

void* malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  Count();
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  Count();
  void* p = __libc_memalign(align, n);
  /* Failure is told by the return value, and out stays untouched. */
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
