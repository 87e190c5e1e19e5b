/* Runs a program under a file-size limit, as on a disk that is full:
 *
 *   halvek-fsize-limit BYTES PROGRAM [ARGUMENT...]
 *
 * SIGXFSZ is ignored before the exec, so a write past the limit fails with
 * EFBIG ("File too large") instead of ending the program. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: halvek-fsize-limit BYTES PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  struct rlimit limit = {.rlim_cur = strtoull(argv[1], NULL, 10), .rlim_max = RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    perror("halvek-fsize-limit");
    return 2;
  }
  execv(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
