/* In the guest: another program that holds a drive as burning programs do. Opens DEVICE with
   O_EXCL, runs PROGRAM ARGS... while holding it, and ends with the program's exit code (90 when
   the device cannot be held, 91 when the program cannot be started).
   Usage: hold-exclusive DEVICE PROGRAM [ARGS...] */
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = open(argv[1], O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 90;
  }
  pid_t child = fork();
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(91);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return 91;
  close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 92;
}
