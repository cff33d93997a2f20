/* The round-trip floor: the least a relay can do per dialog. It keeps the
 * nine texts its caller sets (answering each with OK), and on GETPIN makes
 * the same socket round trips as the program (nine text lines, then GETPIN,
 * each read up to its OK) and passes the data line back to the caller. */
#include <string.h>
#include <sys/socket.h>

#include "../socket_path.h"

#define LINE_BYTES 1100

/* The order in which the program sends the texts. */
static const char* const KEYWORDS[9] = {"SETTITLE",  "SETDESC",   "SETERROR",
                                        "SETPROMPT", "SETREPEAT", "SETREPEATERROR",
                                        "SETOK",     "SETCANCEL", "SETNOTOK"};
static char texts[9][LINE_BYTES];
static size_t text_length[9];
static int text_set[9];

struct reader {
  int fd;
  size_t start, held;
  char buffer[4096];
};

/* Points `*line` at the next line (without LF); its length, or -1 at EOF. */
static long next_line(struct reader* r, char** line) {
  for (;;) {
    char* lf = memchr(r->buffer + r->start, '\n', r->held - r->start);
    if (lf != NULL) {
      *line = r->buffer + r->start;
      long length = lf - *line;
      r->start += (size_t)length + 1;
      return length;
    }
    memmove(r->buffer, r->buffer + r->start, r->held - r->start);
    r->held -= r->start;
    r->start = 0;
    if (r->held == sizeof r->buffer) return -1;
    ssize_t got = read(r->fd, r->buffer + r->held, sizeof r->buffer - r->held);
    if (got <= 0) return -1;
    r->held += (size_t)got;
  }
}

static int write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return -1;
    text += n;
    length -= (size_t)n;
  }
  return 0;
}

static struct reader caller = {.fd = 0};
static struct reader emacs;

/* Reads Emacs's reply up to OK; data lines go to `data`. */
static int read_reply(char* data, size_t* data_length) {
  for (;;) {
    char* line;
    long length = next_line(&emacs, &line);
    if (length < 0) return -1;
    if (length >= 2 && line[0] == 'O' && line[1] == 'K') return 0;
    if (length >= 3 && memcmp(line, "ERR", 3) == 0) return -1;
    if (data != NULL && length > 2 && line[0] == 'D') {
      memcpy(data + *data_length, line + 2, (size_t)length - 2);
      *data_length += (size_t)length - 2;
    }
  }
}

static int dialog(void) {
  char line[LINE_BYTES + 20];
  for (int i = 0; i < 9; ++i) {
    if (!text_set[i]) continue;
    size_t k = strlen(KEYWORDS[i]);
    memcpy(line, KEYWORDS[i], k);
    line[k] = ' ';
    memcpy(line + k + 1, texts[i], text_length[i]);
    line[k + 1 + text_length[i]] = '\n';
    if (write_all(emacs.fd, line, k + 2 + text_length[i]) != 0) return -1;
    if (read_reply(NULL, NULL) != 0) return -1;
  }
  if (write_all(emacs.fd, "GETPIN\n", 7) != 0) return -1;
  static const char HEAD[] = "S PIN_REPEATED\nD ";
  char answer[LINE_BYTES + 40];
  memcpy(answer, HEAD, sizeof HEAD - 1);
  size_t data_length = 0;
  if (read_reply(answer + sizeof HEAD - 1, &data_length) != 0) return -1;
  size_t length = sizeof HEAD - 1 + data_length;
  memcpy(answer + length, "\nOK\n", 4);
  return write_all(1, answer, length + 4);
}

int main(void) {
  char dir[200];
  struct sockaddr_un address = {0};
  if (bench_socket_path(dir, sizeof dir, &address) != 0) return 1;
  emacs.fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (emacs.fd < 0 || connect(emacs.fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  char* line;
  if (next_line(&emacs, &line) < 0) return 1;
  if (write_all(1, "OK floor ready\n", 15) != 0) return 1;

  long length;
  while ((length = next_line(&caller, &line)) >= 0) {
    if (length == 6 && memcmp(line, "GETPIN", 6) == 0) {
      if (dialog() != 0) return 1;
      continue;
    }
    for (int i = 0; i < 9; ++i) {
      size_t k = strlen(KEYWORDS[i]);
      if ((size_t)length > k && memcmp(line, KEYWORDS[i], k) == 0 && line[k] == ' ') {
        text_length[i] = (size_t)length - k - 1;
        if (text_length[i] >= LINE_BYTES) return 1;
        memcpy(texts[i], line + k + 1, text_length[i]);
        text_set[i] = 1;
        break;
      }
    }
    if (write_all(1, "OK\n", 3) != 0) return 1;
  }
  return 0;
}
