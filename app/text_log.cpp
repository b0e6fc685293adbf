/*
 * Wraps an already opened C stream as the exit-code log: Adopt turns a null stream into nullptr,
 * WriteExitCode writes and flushes one line, and destruction closes the stream.
 */
#include "app/text_log.h"

#include <cerrno>
#include <cstring>

namespace discprog {

std::unique_ptr<TextLog> StdioTextLog::Adopt(std::FILE* file, std::string path) {
  if (!file) return nullptr;
  return std::unique_ptr<TextLog>(new StdioTextLog(file, std::move(path)));
}

StdioTextLog::~StdioTextLog() { std::fclose(file_); }

void StdioTextLog::WriteExitCode(std::int32_t errorLevel) {
  // Cleared first so that a failure which sets no errno ends the message after the path instead of
  // naming a stale reason.
  errno = 0;
  const bool written = std::fprintf(file_, "%d \n", static_cast<int>(errorLevel)) > 0 &&
                       std::fflush(file_) == 0 && !std::ferror(file_);
  if (!written) {
    const int error = errno;
    std::fprintf(stderr, "The exit code %d could not be written to %s%s%s.\n",
                 static_cast<int>(errorLevel), path_.c_str(), error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    std::fflush(stderr);
  }
}

}  // namespace discprog
