/* The simulated drives in a process of their own: a wnaspi32.so with the library's two entry
 * points that carries every call over a socket to simdrive-server. Plain C without the C++
 * runtime, so that the program that loads it pays next to nothing for it (the benchmarks
 * measure the updater's own memory this way).
 *
 * The first call starts the server: $DISCPROG_SIM_SERVER when set, else simdrive-server beside
 * this library file. The server takes the caller's current directory and environment, so it
 * finds the description the way the library does. It ends when the socket closes (the caller
 * ends or unloads this library). The server is never waited for: a process that reaps a child
 * has the child's peak memory counted in its own resource usage. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "sim/remote_protocol.h"

#define EXPORT __attribute__((visibility("default")))

#define SS_ERR 0x04u
#define STATUS_FAILED_INIT 0xE4u

extern char** environ;

static pthread_mutex_t call_lock = PTHREAD_MUTEX_INITIALIZER;
static int server_socket = -1;
static int server_broken = 0; /* the server could not be started or has gone: calls fail */
static int oversize_reported = 0;
static char library_directory[PATH_MAX]; /* empty when unknown */

static void report(const char* what, const char* detail) {
  if (detail != NULL) {
    fprintf(stderr, "simdrive-remote: %s: %s\n", what, detail);
  } else {
    fprintf(stderr, "simdrive-remote: %s\n", what);
  }
}

/* The updater loads the library through /proc/self/fd/N and closes N afterwards: the file's
 * real directory is known only while the library is being loaded. */
__attribute__((constructor)) static void remember_library_directory(void) {
  Dl_info info;
  char resolved[PATH_MAX];
  if (dladdr(library_directory, &info) == 0 || info.dli_fname == NULL) return;
  if (realpath(info.dli_fname, resolved) == NULL) return;
  char* slash = strrchr(resolved, '/');
  if (slash == NULL) return;
  *slash = '\0';
  memcpy(library_directory, resolved, (size_t)(slash - resolved) + 1);
}

__attribute__((destructor)) static void close_server(void) {
  if (server_socket >= 0) close(server_socket);
  server_socket = -1;
}

/* A server beside the library is run only when it is as trustworthy as the library must be
 * for the updater: a regular file of root or of the running user that nobody else may change. */
static int trusted_server_file(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return 0;
  if (!S_ISREG(status.st_mode)) return 0;
  if (status.st_uid != 0 && status.st_uid != geteuid()) return 0;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

static void fail_server(const char* what, const char* detail) {
  if (!server_broken) report(what, detail);
  server_broken = 1;
  if (server_socket >= 0) close(server_socket);
  server_socket = -1;
}

static int start_server(void) {
  char path[PATH_MAX];
  const char* variable = getenv("DISCPROG_SIM_SERVER");
  if (variable != NULL && variable[0] != '\0') {
    if (strlen(variable) >= sizeof path) {
      fail_server("DISCPROG_SIM_SERVER is too long", NULL);
      return 0;
    }
    strcpy(path, variable);
  } else {
    if (library_directory[0] == '\0') {
      fail_server("cannot tell where the library file is; set DISCPROG_SIM_SERVER", NULL);
      return 0;
    }
    if (snprintf(path, sizeof path, "%s/simdrive-server", library_directory) >= (int)sizeof path) {
      fail_server("the server path is too long", NULL);
      return 0;
    }
    if (!trusted_server_file(path)) {
      if (access(path, F_OK) != 0) {
        fail_server("no server beside the library (set DISCPROG_SIM_SERVER)", path);
      } else {
        fail_server("not started: a server others may change", path);
      }
      return 0;
    }
  }

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    fail_server("socketpair", strerror(errno));
    return 0;
  }
  int theirs = ends[1];
  if (theirs == SIMREMOTE_SERVER_FD) {
    /* dup2 onto itself would leave the descriptor closed at exec. */
    theirs = fcntl(ends[1], F_DUPFD_CLOEXEC, SIMREMOTE_SERVER_FD + 1);
    close(ends[1]);
    if (theirs < 0) {
      close(ends[0]);
      fail_server("fcntl", strerror(errno));
      return 0;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, SIMREMOTE_SERVER_FD);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {path, NULL};
  pid_t pid;
  const int error = posix_spawn(&pid, path, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (error != 0) {
    close(ends[0]);
    char what[PATH_MAX + 32];
    snprintf(what, sizeof what, "cannot start %s", path);
    fail_server(what, strerror(error));
    return 0;
  }
  server_socket = ends[0];
  return 1;
}

static int send_all(const void* data, size_t size) {
  const unsigned char* p = data;
  while (size > 0) {
    const ssize_t n = send(server_socket, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    size -= (size_t)n;
  }
  return 1;
}

static int receive_all(void* data, size_t size) {
  unsigned char* p = data;
  while (size > 0) {
    const ssize_t n = recv(server_socket, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    size -= (size_t)n;
  }
  return 1;
}

/* One request to the server; the reply's block goes to block_out (block_size bytes), its data
 * to data_out (data_size bytes at most: the reply holds none or all of them). */
static int call_server(const struct simremote_request* request, const void* block, const void* data,
                       uint32_t* result, void* block_out, void* data_out, int* data_changed) {
  if (server_broken) return 0;
  if (server_socket < 0 && !start_server()) return 0;
  struct simremote_reply reply;
  if (!send_all(request, sizeof *request) || !send_all(block, request->block_size) ||
      !send_all(data, request->data_size) || !receive_all(&reply, sizeof reply)) {
    fail_server("the server has gone", NULL);
    return 0;
  }
  if (reply.block_size != request->block_size ||
      (reply.data_size != 0 && reply.data_size != request->data_size)) {
    fail_server("the server's reply does not fit the request", NULL);
    return 0;
  }
  if (!receive_all(block_out, reply.block_size) || !receive_all(data_out, reply.data_size)) {
    fail_server("the server has gone", NULL);
    return 0;
  }
  *result = reply.result;
  *data_changed = reply.data_size != 0;
  return 1;
}

EXPORT uint32_t GetASPI32SupportInfo(void) {
  struct simremote_request request = {SIMREMOTE_OP_SUPPORT_INFO, 0, 0, 0};
  uint32_t result = 0;
  int changed = 0;
  pthread_mutex_lock(&call_lock);
  const int ok = call_server(&request, NULL, NULL, &result, NULL, NULL, &changed);
  pthread_mutex_unlock(&call_lock);
  return ok ? result : STATUS_FAILED_INIT << 8;
}

EXPORT uint32_t SendASPI32Command(void* srb) {
  static unsigned char block[SIMREMOTE_MAX_BLOCK];
  static unsigned char data[SIMREMOTE_MAX_DATA];
  struct simremote_request request = {SIMREMOTE_OP_SEND, 0, 0, 0};
  unsigned char* const caller = srb;
  const int exec = caller != NULL && caller[0] == SIMREMOTE_SC_EXEC_SCSI_CMD;
  unsigned char* buffer = NULL;
  uint32_t result = 0;
  int changed = 0;
  int ok = 0;

  pthread_mutex_lock(&call_lock);
  if (caller != NULL) {
    request.block_size = (uint32_t)simremote_block_size(caller[0]);
    if (exec) {
      uint32_t length;
      memcpy(&length, caller + SIMREMOTE_EXEC_BUFLEN_OFFSET, sizeof length);
      memcpy(&buffer, caller + SIMREMOTE_EXEC_BUFPOINTER_OFFSET, sizeof buffer);
      if (buffer != NULL) {
        if (length > SIMREMOTE_MAX_DATA) {
          /* More than any simulated adapter transfers: refused before it reaches a drive. */
          if (!oversize_reported) report("a transfer above 64 KiB refused", NULL);
          oversize_reported = 1;
          caller[1] = SS_ERR;
          pthread_mutex_unlock(&call_lock);
          return SS_ERR;
        }
        request.flags = SIMREMOTE_FLAG_BUFFER;
        request.data_size = length;
      }
    }
  }
  ok = call_server(&request, caller, buffer, &result, block, data, &changed);
  if (ok && caller != NULL) {
    /* The block's pointers stay the caller's; the server's point into the server. */
    void* pointers[2] = {NULL, NULL};
    if (exec) {
      memcpy(&pointers[0], caller + SIMREMOTE_EXEC_BUFPOINTER_OFFSET, sizeof pointers[0]);
      memcpy(&pointers[1], caller + SIMREMOTE_EXEC_POSTPROC_OFFSET, sizeof pointers[1]);
    }
    memcpy(caller, block, request.block_size);
    if (exec) {
      memcpy(caller + SIMREMOTE_EXEC_BUFPOINTER_OFFSET, &pointers[0], sizeof pointers[0]);
      memcpy(caller + SIMREMOTE_EXEC_POSTPROC_OFFSET, &pointers[1], sizeof pointers[1]);
    }
    if (changed) memcpy(buffer, data, request.data_size);
  }
  pthread_mutex_unlock(&call_lock);
  if (ok) return result;
  /* Never leave a polled request pending. */
  if (caller != NULL) caller[1] = SS_ERR;
  return SS_ERR;
}
