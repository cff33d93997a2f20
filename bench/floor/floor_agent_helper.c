/* The floor for the touch-file row: a helper that a key agent starts, which
 * answers every request of the line protocol at once ("D" with the stand-in
 * Emacs's passphrase and "OK" for GETPIN) and does nothing after a dialog. Reads requests on stdin,
 * answers on stdout, ends at BYE or end of input. */
#include <string.h>
#include <unistd.h>

static int put(const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t done = write(1, text, left);
    if (done <= 0) return -1;
    text += done;
    left -= (size_t)done;
  }
  return 0;
}

int main(void) {
  char line[2048];
  size_t held = 0;
  if (put("OK floor ready\n") != 0) return 1;
  for (;;) {
    const ssize_t got = read(0, line + held, sizeof line - 1 - held);
    if (got <= 0) return 0;
    held += (size_t)got;
    char* end;
    while ((end = memchr(line, '\n', held)) != NULL) {
      *end = '\0';
      const int bye = strncmp(line, "BYE", 3) == 0;
      if (strncmp(line, "GETPIN", 6) == 0) {
        if (put("D correct horse%25battery\n") != 0) return 1;
      }
      if (put("OK\n") != 0 || bye) return 0;
      held -= (size_t)(end + 1 - line);
      memmove(line, end + 1, held);
    }
    if (held == sizeof line - 1) held = 0; /* an over-long line is dropped */
  }
}
