#include "app/text_log.h"

namespace discprog {

std::unique_ptr<TextLog> StdioTextLog::Create(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return nullptr;
  return std::unique_ptr<TextLog>(new StdioTextLog(file));
}

StdioTextLog::~StdioTextLog() { std::fclose(file_); }

void StdioTextLog::WriteExitCode(std::int32_t errorLevel) {
  std::fprintf(file_, "%d \n", static_cast<int>(errorLevel));
}

}  // namespace discprog
