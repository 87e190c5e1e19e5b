/* Preloaded into a launcher under test: raises SIGKILL at one chosen system
 * call, so that a crash lands exactly between two steps of the launcher.
 *
 *   HALVEK_KILL_AT=CALL:TEXT:N[:half]
 *
 * CALL is "rename" (matched on the new name), "open-write" (an open for
 * writing, matched on the path), "write" or "flush" (fsync, fdatasync or
 * syncfs; both matched on the path of the descriptor); the Nth matching call whose path contains TEXT kills the
 * process before it runs, or with "half" (write only) after half of its bytes
 * went out. With "others" (rename only), meant for wine's server, which does
 * the renames of the programs it serves: every other process preloaded with
 * the same HALVEK_KILL_AT is killed instead, and the call fails undone. Every
 * other call passes straight through. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum call { none, on_rename, on_open_write, on_write, on_flush };

static enum call chosen = none;
static char text[512];
static long nth = 1;
static int half = 0;
static int others = 0;
static char own_entry[600];
static atomic_long seen;

__attribute__((constructor)) static void configure(void) {
  const char *spec = getenv("HALVEK_KILL_AT");
  if (!spec) return;
  char copy[600];
  snprintf(copy, sizeof copy, "%s", spec);
  char *save = NULL;
  char *kind = strtok_r(copy, ":", &save);
  char *match = strtok_r(NULL, ":", &save);
  char *count = strtok_r(NULL, ":", &save);
  char *mode = strtok_r(NULL, ":", &save);
  if (!kind || !match || !count) return;
  if (strcmp(kind, "rename") == 0) chosen = on_rename;
  else if (strcmp(kind, "open-write") == 0) chosen = on_open_write;
  else if (strcmp(kind, "write") == 0) chosen = on_write;
  else if (strcmp(kind, "flush") == 0) chosen = on_flush;
  snprintf(text, sizeof text, "%s", match);
  nth = strtol(count, NULL, 10);
  half = mode && strcmp(mode, "half") == 0;
  others = mode && strcmp(mode, "others") == 0;
  snprintf(own_entry, sizeof own_entry, "HALVEK_KILL_AT=%s", spec);
}

static int hits(enum call call, const char *path) {
  if (call != chosen || !path || !strstr(path, text)) return 0;
  return atomic_fetch_add(&seen, 1) + 1 == nth;
}

static void die(void) {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

/* Whether the process's environment holds exactly our HALVEK_KILL_AT entry. */
static int preloaded_alike(const char *pid) {
  char name[300];
  snprintf(name, sizeof name, "/proc/%s/environ", pid);
  FILE *file = fopen(name, "rb");
  if (!file) return 0;
  static char entry[1 << 16];
  int found = 0;
  size_t used = 0;
  int c;
  while (!found && (c = fgetc(file)) != EOF) {
    if (c != '\0') {
      if (used + 1 < sizeof entry) entry[used++] = (char)c;
      continue;
    }
    entry[used] = '\0';
    found = strcmp(entry, own_entry) == 0;
    used = 0;
  }
  fclose(file);
  return found;
}

static void kill_the_others(void) {
  DIR *processes = opendir("/proc");
  if (!processes) return;
  const long self = (long)getpid();
  struct dirent *item;
  while ((item = readdir(processes))) {
    char *end;
    long pid = strtol(item->d_name, &end, 10);
    if (*end || pid <= 0 || pid == self) continue;
    if (preloaded_alike(item->d_name)) kill((pid_t)pid, SIGKILL);
  }
  closedir(processes);
}

/* A rename that was chosen: the process dies, or the others do and it fails. */
static int stop_rename(void) {
  if (!others) die();
  kill_the_others();
  errno = EIO;
  return -1;
}

/* The next definition of a call, looked up on its first use. */
#define REAL(name) \
  static __typeof__(name) *real_##name; \
  if (!real_##name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

int rename(const char *from, const char *to) {
  REAL(rename);
  if (hits(on_rename, to)) return stop_rename();
  return real_rename(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
  REAL(renameat);
  if (hits(on_rename, to)) return stop_rename();
  return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
  REAL(renameat2);
  if (hits(on_rename, to)) return stop_rename();
  return real_renameat2(fromDir, from, toDir, to, flags);
}

static int writing(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

#define OPEN_MODE(flags) \
  mode_t mode = 0; \
  if ((flags) & (O_CREAT | O_TMPFILE)) { va_list list; va_start(list, flags); mode = va_arg(list, mode_t); va_end(list); }

int open(const char *path, int flags, ...) {
  REAL(open);
  OPEN_MODE(flags);
  if (writing(flags) && hits(on_open_write, path)) die();
  return real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  REAL(open64);
  OPEN_MODE(flags);
  if (writing(flags) && hits(on_open_write, path)) die();
  return real_open64(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
  REAL(openat);
  OPEN_MODE(flags);
  if (writing(flags) && hits(on_open_write, path)) die();
  return real_openat(dir, path, flags, mode);
}

/* Whether the call on the descriptor is the chosen one, by the descriptor's path. */
static int hits_descriptor(enum call call, int fd) {
  if (chosen != call) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return hits(call, path);
}

ssize_t write(int fd, const void *data, size_t size) {
  REAL(write);
  if (hits_descriptor(on_write, fd)) {
    if (half && size > 1) real_write(fd, data, size / 2);
    die();
  }
  return real_write(fd, data, size);
}

int fsync(int fd) {
  REAL(fsync);
  if (hits_descriptor(on_flush, fd)) die();
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (hits_descriptor(on_flush, fd)) die();
  return real_fdatasync(fd);
}

int syncfs(int fd) {
  REAL(syncfs);
  if (hits_descriptor(on_flush, fd)) die();
  return real_syncfs(fd);
}
