/* A minimal stand-in for the user's Emacs, for the benchmarks: listens at
 * the per-user socket, greets each connection with "OK stand-in ready",
 * answers GETPIN with one data line and OK, and every other line with OK,
 * at once: the answers to the lines of one receive leave in one send. One
 * thread, one poll loop, any number of connections.
 *
 * Usage: stand_in_emacs READY_FILE   (the file is created once listening;
 * SIGTERM ends it and removes the socket). */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "socket_path.h"

#define MAX_CLIENTS 64
#define LINE_MAX_BYTES 4096

static const char GREETING[] = "OK stand-in ready\n";
static const char PIN_REPLY[] = "D correct horse%25battery\nOK\n";
static const char OK_REPLY[] = "OK\n";

struct client {
  int fd;
  size_t held;
  char buffer[LINE_MAX_BYTES];
};

static struct client clients[MAX_CLIENTS];
static volatile sig_atomic_t stopping = 0;

static void on_term(int sig) {
  (void)sig;
  stopping = 1;
}

static int send_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t sent = send(fd, text, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    text += sent;
    length -= (size_t)sent;
  }
  return 0;
}

/* Answers every complete line held, in order, with one send for all of
 * them (as each answer is ready at once); -1 drops the client. */
static int serve_lines(struct client* c) {
  char out[LINE_MAX_BYTES * 2];
  size_t out_length = 0;
  size_t start = 0;
  for (;;) {
    char* lf = memchr(c->buffer + start, '\n', c->held - start);
    if (lf == NULL) break;
    const char* line = c->buffer + start;
    const char* reply = OK_REPLY;
    size_t length = sizeof OK_REPLY - 1;
    if (strncmp(line, "GETPIN", 6) == 0) {
      reply = PIN_REPLY;
      length = sizeof PIN_REPLY - 1;
    }
    if (out_length + length > sizeof out) {
      if (send_all(c->fd, out, out_length) != 0) return -1;
      out_length = 0;
    }
    memcpy(out + out_length, reply, length);
    out_length += length;
    start = (size_t)(lf - c->buffer) + 1;
  }
  if (out_length > 0 && send_all(c->fd, out, out_length) != 0) return -1;
  memmove(c->buffer, c->buffer + start, c->held - start);
  c->held -= start;
  return c->held == sizeof c->buffer ? -1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: stand_in_emacs READY_FILE\n", stderr);
    return 2;
  }
  char dir[200];
  struct sockaddr_un address = {0};
  if (bench_socket_path(dir, sizeof dir, &address) != 0) {
    fputs("socket path too long\n", stderr);
    return 1;
  }
  (void)mkdir(dir, 0700);
  (void)unlink(address.sun_path);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    perror("stand_in_emacs: listen");
    return 1;
  }
  struct sigaction action = {0};
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  signal(SIGPIPE, SIG_IGN);

  int ready = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (ready >= 0) close(ready);

  for (int i = 0; i < MAX_CLIENTS; ++i) clients[i].fd = -1;
  while (!stopping) {
    struct pollfd fds[MAX_CLIENTS + 1];
    int owner[MAX_CLIENTS + 1];
    nfds_t count = 0;
    fds[count].fd = listener;
    fds[count].events = POLLIN;
    owner[count++] = -1;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
      if (clients[i].fd < 0) continue;
      fds[count].fd = clients[i].fd;
      fds[count].events = POLLIN;
      owner[count++] = i;
    }
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      perror("stand_in_emacs: poll");
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (owner[k] < 0) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        int slot = -1;
        for (int i = 0; i < MAX_CLIENTS && slot < 0; ++i)
          if (clients[i].fd < 0) slot = i;
        if (slot < 0 || send_all(fd, GREETING, sizeof GREETING - 1) != 0) {
          close(fd);
          continue;
        }
        clients[slot].fd = fd;
        clients[slot].held = 0;
        continue;
      }
      struct client* c = &clients[owner[k]];
      ssize_t got = recv(c->fd, c->buffer + c->held, sizeof c->buffer - c->held, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || (c->held += (size_t)got, serve_lines(c) != 0)) {
        close(c->fd);
        c->fd = -1;
      }
    }
  }
  unlink(address.sun_path);
  return 0;
}
