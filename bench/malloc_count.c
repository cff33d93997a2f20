/* An LD_PRELOAD allocation counter for the benchmarks. Counts calls that
 * take a block from the general heap (malloc, calloc, realloc to a new size,
 * aligned allocations) and checks every block handed back to free/realloc
 * for the benchmark's passphrase, which must never be on the heap. At exit
 * it writes "allocations N secret_blocks M" to $BENCH_MALLOC_OUT. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

static unsigned long allocations;
static unsigned long secret_blocks;
static const char SECRET[] = "correct horse";

static void check(void* p) {
  if (p == NULL) return;
  if (memmem(p, malloc_usable_size(p), SECRET, sizeof SECRET - 1) != NULL) ++secret_blocks;
}

void* malloc(size_t n) {
  ++allocations;
  return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
  ++allocations;
  return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
  ++allocations;
  check(p);
  return __libc_realloc(p, n);
}

void free(void* p) {
  check(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
  ++allocations;
  return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  ++allocations;
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  ++allocations;
  *out = __libc_memalign(alignment, n);
  return *out == NULL ? 12 : 0;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("BENCH_MALLOC_OUT");
  if (path == NULL) return;
  char text[96];
  int n = snprintf(text, sizeof text, "allocations %lu secret_blocks %lu\n", allocations,
                   secret_blocks);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || n <= 0) return;
  if (write(fd, text, (size_t)n) != n) {
  }
  close(fd);
}
