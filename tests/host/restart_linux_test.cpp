// The restart's systemctl is started by its absolute path with a fixed environment: a systemctl
// that the caller's PATH finds first is never run. Nothing here starts the real systemctl: the
// programs are fakes that record how they were started.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/host_linux.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/discprog-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "path");
    fs::create_directories(dir / "usr/bin");
    // The one that the caller's PATH would find first.
    Fake(dir / "path" / "systemctl", "planted", 0);
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    ::setenv("PATH", ((dir / "path").string() + ":" + savedPath).c_str(), 1);
    ::setenv("DISCPROG_PLANTED", "from the caller", 1);
    // As in the updater, which ignores SIGPIPE while it runs.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
  }
  void TearDown() override {
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::setenv("PATH", savedPath.c_str(), 1);
    ::unsetenv("DISCPROG_PLANTED");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // A program that records its arguments, its whole environment and its SIGPIPE handling, then
  // ends with the given status.
  void Fake(const fs::path& file, const std::string& name, int status) {
    std::ofstream(file) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << (dir / (name + ".args")).string() << "'\n"
                        << "/usr/bin/env > '" << (dir / (name + ".env")).string() << "'\n"
                        << "grep '^SigIgn' /proc/$$/status > '" << (dir / (name + ".sig")).string() << "'\n"
                        << "exit " << status << "\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  bool Ran(const std::string& name) { return fs::exists(dir / (name + ".args")); }

  fs::path dir;
  std::string savedPath;
  struct sigaction previousPipe {};
};

TEST_F(Restart, RunsTheFirstAbsolutePathThatStartsWithAFixedEnvironment) {
  Fake(dir / "usr/bin/systemctl", "absolute", 0);
  const std::string missing = (dir / "missing/systemctl").string();
  const std::string present = (dir / "usr/bin/systemctl").string();
  const char* programs[] = {missing.c_str(), present.c_str()};
  EXPECT_EQ(RequestReboot(programs), RebootRequest::Accepted);
  EXPECT_FALSE(Ran("planted")) << "the systemctl first in PATH was run";
  ASSERT_TRUE(Ran("absolute"));
  EXPECT_EQ(Content(dir / "absolute.args"), "reboot\n");
  // The whole environment, in any order: nothing of the caller's comes through.
  std::istringstream lines(Content(dir / "absolute.env"));
  std::vector<std::string> environment;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("PWD=", 0) != 0) environment.push_back(line);  // the shell adds its own PWD
  }
  std::sort(environment.begin(), environment.end());
  EXPECT_EQ(environment, (std::vector<std::string>{"LANG=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
  // SIGPIPE, which the updater ignores, is back to its default in the child (bit 13 of the mask).
  const std::string ignored = Content(dir / "absolute.sig");
  ASSERT_GE(ignored.size(), 8u) << ignored;
  const unsigned long long mask = std::stoull(ignored.substr(ignored.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << ignored;
}

TEST_F(Restart, NoAbsoluteProgramMeansNoRestartAndNothingFromPath) {
  const std::string missing = (dir / "missing/systemctl").string();
  const char* absent[] = {missing.c_str()};
  EXPECT_EQ(RequestReboot(absent), RebootRequest::NotStarted);
  // A bare name or a relative path is never looked up, even when it would be found.
  const char* bare[] = {"systemctl", "path/systemctl"};
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(RequestReboot(bare), RebootRequest::NotStarted);
  fs::current_path(before);
  EXPECT_FALSE(Ran("planted"));
}

TEST_F(Restart, ARefusalIsToldApart) {
  Fake(dir / "usr/bin/systemctl", "refusing", 1);
  const std::string present = (dir / "usr/bin/systemctl").string();
  const char* programs[] = {present.c_str()};
  EXPECT_EQ(RequestReboot(programs), RebootRequest::Refused);
  EXPECT_TRUE(Ran("refusing"));
}

}  // namespace
}  // namespace discprog
