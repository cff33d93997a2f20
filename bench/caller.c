/* The benchmark caller: starts the program (and a floor) as children over
 * pipes, the way an agent does, and times them.
 *
 *   caller startup RUNS OUT PROG FLOOR
 *       RUNS pairs of start-ups, alternating which goes first; the time
 *       from spawning to reading the greeting line. OUT gets one line per
 *       pair: prog_ns floor_ns.
 *   caller dialogs COUNT OUT PROG FLOOR
 *       One session of each, open side by side; COUNT passphrase dialogs
 *       (nine texts and GETPIN) on each, alternating between the two.
 *       OUT gets one line per dialog: prog_ns floor_ns.
 *   caller agent DIR PROG FLOOR
 *       A key agent's way of calling: a fresh helper per dialog, handed a
 *       touch file. The touch file is a socket file the caller makes in DIR,
 *       as an agent hands over its own socket. Ten dialogs in a row with
 *       PROG, then ten with FLOOR (one untimed dialog before each run); a
 *       dialog is the touch-file option, the nine texts and GETPIN, timed
 *       from spawning the helper to reading the answer to GETPIN; then BYE,
 *       and the helper must exit with 0. PROG must have set the touch
 *       file's times in every dialog.
 *   caller session SETDESCS DIALOGS COMMAND [ARG...]
 *       One session: SETDESCS text requests, then DIALOGS dialogs, then end
 *       of input. Used under callgrind and with the allocation counter.
 *
 * Results go to stdout as "key value" lines. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct child {
  pid_t pid;
  int to_child;
  int from_child;
  size_t start, held;
  char buffer[8192];
};

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void die(const char* what) {
  perror(what);
  exit(1);
}

static void spawn(struct child* c, char* const argv[]) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (posix_spawn(&c->pid, argv[0], &actions, NULL, argv, environ) != 0) die(argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  c->to_child = in[1];
  c->from_child = out[0];
  c->start = c->held = 0;
}

/* The next line from the child (NUL-terminated, without LF). */
static char* read_line(struct child* c) {
  for (;;) {
    char* lf = memchr(c->buffer + c->start, '\n', c->held - c->start);
    if (lf != NULL) {
      char* line = c->buffer + c->start;
      *lf = '\0';
      c->start = (size_t)(lf - c->buffer) + 1;
      return line;
    }
    memmove(c->buffer, c->buffer + c->start, c->held - c->start);
    c->held -= c->start;
    c->start = 0;
    ssize_t got = read(c->from_child, c->buffer + c->held, sizeof c->buffer - c->held - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      fprintf(stderr, "caller: child %d ended its output\n", (int)c->pid);
      exit(1);
    }
    c->held += (size_t)got;
  }
}

/* The child's peak resident size so far (VmHWM), in KiB. Read while the
 * child still runs: the rusage of a spawned child also counts the pages of
 * the parent it was cloned from. */
static long peak_resident_kib(const struct child* c) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)c->pid);
  FILE* status = fopen(path, "r");
  if (status == NULL) die(path);
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  }
  fclose(status);
  return kib;
}

/* Ends the session: end of input, then the exit status must be 0. */
static void finish(struct child* c) {
  close(c->to_child);
  int status;
  if (waitpid(c->pid, &status, 0) < 0) die("waitpid");
  close(c->from_child);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "caller: child exited with status %d\n", status);
    exit(1);
  }
}

static void send_line(struct child* c, const char* line) {
  size_t length = strlen(line);
  const char* p = line;
  while (length > 0) {
    ssize_t n = write(c->to_child, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("write to child");
    p += n;
    length -= (size_t)n;
  }
}

/* Sends one request and reads its answer; the last line is OK or fails. */
static void request(struct child* c, const char* line, int want_data) {
  send_line(c, line);
  int saw_data = 0;
  for (;;) {
    char* answer = read_line(c);
    if (answer[0] == 'D' && answer[1] == ' ') {
      if (strcmp(answer + 2, "correct horse%25battery") != 0) {
        fprintf(stderr, "caller: unexpected data line '%s'\n", answer);
        exit(1);
      }
      saw_data = 1;
      continue;
    }
    if (answer[0] == 'S' || answer[0] == '#') continue;
    if (strncmp(answer, "OK", 2) == 0) break;
    fprintf(stderr, "caller: '%s' answered '%s'\n", line, answer);
    exit(1);
  }
  if (want_data && !saw_data) {
    fputs("caller: GETPIN gave no data\n", stderr);
    exit(1);
  }
}

static const char* const DIALOG_LINES[] = {
    "SETTITLE Benchmark\n",
    "SETDESC Please enter the passphrase to unlock the key%0A\"bench <bench@example.org>\"%0A"
    "255-bit EdDSA key, ID 0123456789ABCDEF,%0Acreated 2026-12-22.\n",
    "SETERROR Bad passphrase (try 2 of 3)\n",
    "SETPROMPT Passphrase:\n",
    "SETREPEAT Repeat:\n",
    "SETREPEATERROR does not match - try again\n",
    "SETOK _OK\n",
    "SETCANCEL _Cancel\n",
    "SETNOTOK _No\n",
};

static void dialog(struct child* c) {
  for (size_t i = 0; i < sizeof DIALOG_LINES / sizeof DIALOG_LINES[0]; ++i)
    request(c, DIALOG_LINES[i], 0);
  request(c, "GETPIN\n", 1);
}

static void greet(struct child* c) {
  char* line = read_line(c);
  if (strncmp(line, "OK", 2) != 0) {
    fprintf(stderr, "caller: greeting '%s'\n", line);
    exit(1);
  }
}

static long long time_startup(char* path) {
  char* argv[] = {path, NULL};
  struct child c;
  long long t0 = now_ns();
  spawn(&c, argv);
  greet(&c);
  long long t1 = now_ns();
  finish(&c);
  return t1 - t0;
}

static int compare_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Nearest-rank percentile of sorted values. */
static double percentile(const double* sorted, size_t n, double p) {
  size_t k = (size_t)(p / 100.0 * (double)n + 0.5);
  if (k < 1) k = 1;
  if (k > n) k = n;
  return sorted[k - 1];
}

static void print_stats(const char* name, double* values, size_t n) {
  qsort(values, n, sizeof *values, compare_double);
  printf("%s_median %.4f\n%s_p10 %.4f\n%s_p90 %.4f\n", name, percentile(values, n, 50), name,
         percentile(values, n, 10), name, percentile(values, n, 90));
}

static FILE* open_out(const char* path) {
  FILE* out = fopen(path, "w");
  if (out == NULL) die(path);
  return out;
}

static int run_startup(long runs, const char* out_path, char* prog, char* floor) {
  FILE* out = open_out(out_path);
  double* ratio = calloc((size_t)runs, sizeof *ratio);
  double* prog_us = calloc((size_t)runs, sizeof *prog_us);
  double* floor_us = calloc((size_t)runs, sizeof *floor_us);
  for (int warm = 0; warm < 3; ++warm) {
    time_startup(prog);
    time_startup(floor);
  }
  for (long i = 0; i < runs; ++i) {
    long long p, f;
    if (i % 2 == 0) {
      p = time_startup(prog);
      f = time_startup(floor);
    } else {
      f = time_startup(floor);
      p = time_startup(prog);
    }
    fprintf(out, "%lld %lld\n", p, f);
    prog_us[i] = (double)p / 1e3;
    floor_us[i] = (double)f / 1e3;
    ratio[i] = (double)p / (double)f;
  }
  fclose(out);
  print_stats("startup_prog_us", prog_us, (size_t)runs);
  print_stats("startup_floor_us", floor_us, (size_t)runs);
  print_stats("startup_ratio", ratio, (size_t)runs);
  return 0;
}

static int run_dialogs(long count, const char* out_path, char* prog, char* floor) {
  FILE* out = open_out(out_path);
  char* prog_argv[] = {prog, NULL};
  char* floor_argv[] = {floor, NULL};
  struct child p, f;
  spawn(&p, prog_argv);
  greet(&p);
  spawn(&f, floor_argv);
  greet(&f);
  for (int warm = 0; warm < 20; ++warm) {
    dialog(&p);
    dialog(&f);
  }
  enum { BLOCK = 100 };
  size_t blocks = (size_t)(count + BLOCK - 1) / BLOCK;
  double* block_ratio = calloc(blocks, sizeof *block_ratio);
  double* prog_lat = calloc((size_t)count, sizeof *prog_lat);
  double* floor_lat = calloc((size_t)count, sizeof *floor_lat);
  long long prog_total = 0, floor_total = 0, prog_block = 0, floor_block = 0;
  for (long i = 0; i < count; ++i) {
    long long tp, tf;
    if (i % 2 == 0) {
      long long t0 = now_ns();
      dialog(&p);
      long long t1 = now_ns();
      dialog(&f);
      long long t2 = now_ns();
      tp = t1 - t0;
      tf = t2 - t1;
    } else {
      long long t0 = now_ns();
      dialog(&f);
      long long t1 = now_ns();
      dialog(&p);
      long long t2 = now_ns();
      tf = t1 - t0;
      tp = t2 - t1;
    }
    fprintf(out, "%lld %lld\n", tp, tf);
    prog_lat[i] = (double)tp / 1e3;
    floor_lat[i] = (double)tf / 1e3;
    prog_total += tp;
    floor_total += tf;
    prog_block += tp;
    floor_block += tf;
    if ((i + 1) % BLOCK == 0 || i + 1 == count) {
      /* Rate ratio of the block: floor time over program time. */
      block_ratio[(size_t)i / BLOCK] = (double)floor_block / (double)prog_block;
      prog_block = floor_block = 0;
    }
  }
  fclose(out);
  long prog_rss = peak_resident_kib(&p);
  long floor_rss = peak_resident_kib(&f);
  finish(&p);
  finish(&f);
  printf("dialogs_count %ld\n", count);
  printf("dialogs_prog_per_s %.0f\n", (double)count * 1e9 / (double)prog_total);
  printf("dialogs_floor_per_s %.0f\n", (double)count * 1e9 / (double)floor_total);
  printf("dialogs_ratio %.4f\n", (double)floor_total / (double)prog_total);
  print_stats("dialogs_block_ratio", block_ratio, blocks);
  print_stats("dialog_prog_us", prog_lat, (size_t)count);
  print_stats("dialog_floor_us", floor_lat, (size_t)count);
  printf("rss_prog_kib %ld\nrss_floor_kib %ld\n", prog_rss, floor_rss);
  return 0;
}

enum { AGENT_DIALOGS = 10 };

/* Makes the socket file at DIR/NAME that serves as the touch file; the
 * descriptor stays open until the run ends. */
static int make_touch_socket(const char* dir, const char* name, struct sockaddr_un* address) {
  address->sun_family = AF_UNIX;
  int n = snprintf(address->sun_path, sizeof address->sun_path, "%s/%s", dir, name);
  if (n < 0 || (size_t)n >= sizeof address->sun_path) {
    fprintf(stderr, "caller: socket path too long in %s\n", dir);
    exit(1);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  unlink(address->sun_path);
  if (bind(fd, (const struct sockaddr*)address, sizeof *address) != 0) die(address->sun_path);
  if (listen(fd, 1) != 0) die("listen");
  return fd;
}

/* Whether the watched touch file has had its times set since the last
 * look: reads every queued event. inotify rather than the stamps, since a
 * kernel with coarse stamps may give two bumps in a row the same one. */
static int touched_since(int watch) {
  char events[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  int seen = 0;
  while (read(watch, events, sizeof events) > 0) seen = 1;
  if (errno != EAGAIN) die("inotify read");
  return seen;
}

/* One dialog as an agent runs it, in ns; *touched says whether the helper
 * set the touch file's times during it. */
static long long agent_dialog(char* helper, const char* option, int watch, int* touched) {
  char* argv[] = {helper, NULL};
  struct child c;
  (void)touched_since(watch);
  long long t0 = now_ns();
  spawn(&c, argv);
  greet(&c);
  request(&c, option, 0);
  dialog(&c);
  long long t1 = now_ns();
  *touched = touched_since(watch);
  request(&c, "BYE\n", 0);
  finish(&c);
  return t1 - t0;
}

/* Ten dialogs in a row with one helper; prints NAME's median and maximum
 * in µs and returns how many of them bumped the touch file. */
static int agent_run(const char* dir, const char* name, char* helper) {
  char socket_name[64];
  snprintf(socket_name, sizeof socket_name, "touch-%s.socket", name);
  struct sockaddr_un address;
  int fd = make_touch_socket(dir, socket_name, &address);
  char option[sizeof address.sun_path + 32];
  snprintf(option, sizeof option, "OPTION touch-file=%s\n", address.sun_path);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, address.sun_path, IN_ATTRIB) < 0) die("inotify");
  int touched, moved = 0;
  agent_dialog(helper, option, watch, &touched);
  double us[AGENT_DIALOGS];
  for (int i = 0; i < AGENT_DIALOGS; ++i) {
    us[i] = (double)agent_dialog(helper, option, watch, &touched) / 1e3;
    moved += touched;
  }
  close(watch);
  close(fd);
  unlink(address.sun_path);
  qsort(us, AGENT_DIALOGS, sizeof *us, compare_double);
  printf("agent_%s_median_us %.0f\nagent_%s_max_us %.0f\n", name,
         percentile(us, AGENT_DIALOGS, 50), name, us[AGENT_DIALOGS - 1]);
  return moved;
}

static int run_agent(const char* dir, char* prog, char* floor) {
  int moved = agent_run(dir, "prog", prog);
  agent_run(dir, "floor", floor);
  if (moved != AGENT_DIALOGS) {
    fprintf(stderr, "caller: the program bumped the touch file in %d of %d dialogs\n", moved,
            AGENT_DIALOGS);
    return 1;
  }
  return 0;
}

static int run_session(long setdescs, long dialogs, char** argv) {
  struct child c;
  spawn(&c, argv);
  greet(&c);
  for (long i = 0; i < setdescs; ++i) request(&c, DIALOG_LINES[1], 0);
  for (long i = 0; i < dialogs; ++i) dialog(&c);
  printf("rss_kib %ld\n", peak_resident_kib(&c));
  finish(&c);
  return 0;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 6 && strcmp(argv[1], "startup") == 0)
    return run_startup(atol(argv[2]), argv[3], argv[4], argv[5]);
  if (argc == 6 && strcmp(argv[1], "dialogs") == 0)
    return run_dialogs(atol(argv[2]), argv[3], argv[4], argv[5]);
  if (argc == 5 && strcmp(argv[1], "agent") == 0) return run_agent(argv[2], argv[3], argv[4]);
  if (argc >= 5 && strcmp(argv[1], "session") == 0)
    return run_session(atol(argv[2]), atol(argv[3]), argv + 4);
  fputs(
      "usage: caller startup RUNS OUT PROG FLOOR | dialogs COUNT OUT PROG FLOOR |\n"
      "       agent DIR PROG FLOOR | session SETDESCS DIALOGS COMMAND [ARG...]\n",
      stderr);
  return 2;
}
