/* Runs a program and prints its peak resident memory in KiB on standard error as
 * "peak_rss_kb N". The benchmark starts the updater through this small program, so that the
 * figure is the updater's own and not the high-water mark of the large benchmark process that
 * started it (a process counts the memory of the one it was started from until it runs a new
 * program). Usage: peak_rss PROGRAM [ARGS...] */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) return 2;
  fprintf(stderr, "peak_rss_kb %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
