// The exit-code logs as root writes them in a directory that others may write to: a planted
// symbolic link, FIFO, hard link or directory is refused (and said so) without touching what it
// points to and without waiting; a regular file is emptied and receives the line. The fixed
// log's directories are made with mode 0755 whatever the umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>

#include "app/host_linux.h"
#include "app/text_log.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/discprog-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
};

using LogFiles = Scratch;

// A planted name: how it is made, and what must stay as it was.
struct Planted {
  const char* name;
  std::function<void(const fs::path& log, const fs::path& victim)> plant;
  const char* said;  // part of the message on standard error
};

TEST_F(LogFiles, APlantedNameIsRefusedAtOnceAndWhatItPointsToStaysAsItWas) {
  const Planted rows[] = {
      {"symbolic link", [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); },
       "symbolic link"},
      {"dangling symbolic link",
       [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", log); },
       "symbolic link"},
      {"hard link", [](const fs::path& log, const fs::path& victim) { fs::create_hard_link(victim, log); },
       "hard links"},
      {"FIFO without reader", [](const fs::path& log, const fs::path&) { ::mkfifo(log.c_str(), 0666); },
       "not a regular file"},
      {"directory", [](const fs::path& log, const fs::path&) { fs::create_directory(log); },
       "cannot be opened"},
  };
  for (const Planted& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path victim = dir / (std::string("victim-") + std::to_string(&row - rows));
    Write(victim, "secret\n");
    ::chmod(victim.c_str(), 0600);
    const fs::path log = dir / (std::string("outfile-") + std::to_string(&row - rows));
    row.plant(log, victim);
    ::testing::internal::CaptureStderr();
    // In a thread of its own: an open that waits for a FIFO's reader would hold the test for ever.
    auto created = std::async(std::launch::async, [log] { return LinuxHost().CreateTextLog(log); });
    const bool returned = created.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
      const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);  // frees the waiting open
      created.wait();
      if (reader >= 0) ::close(reader);
    }
    std::unique_ptr<TextLog> opened = created.get();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(returned) << "the open waited";
    EXPECT_EQ(opened, nullptr);
    if (opened) opened->WriteExitCode(3010);
    opened.reset();
    EXPECT_EQ(Content(victim), "secret\n");
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    EXPECT_NE(said.find(log.string()), std::string::npos) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
  }
}

TEST_F(LogFiles, AFifoWithAReaderIsRefusedToo) {
  const fs::path log = dir / "outfile";
  ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<TextLog> opened = LinuxHost().CreateTextLog(log);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened, nullptr);
  EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
  ::close(reader);
}

TEST_F(LogFiles, ARegularFileIsEmptiedAndANewOneIsMadeWithMode0644) {
  const mode_t mask = ::umask(0);  // the mode is the program's own choice, not the umask's
  const fs::path old = dir / "old";
  Write(old, "a much longer line that was there before\n");
  const fs::path fresh = dir / "fresh";
  for (const fs::path& log : {old, fresh}) {
    std::unique_ptr<TextLog> opened = LinuxHost().CreateTextLog(log);
    ASSERT_NE(opened, nullptr) << log;
    EXPECT_EQ(Content(log), "") << "emptied when opened";
    opened->WriteExitCode(3010);
    opened.reset();
    EXPECT_EQ(Content(log), "3010 \n");
  }
  struct stat status {};
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  ::umask(mask);
}

TEST(LogWrite, ALineThatCannotBeWrittenIsSaid) {
  std::unique_ptr<TextLog> full = StdioTextLog::Adopt(std::fopen("/dev/full", "w"), "/dev/full");
  ASSERT_NE(full, nullptr);
  ::testing::internal::CaptureStderr();
  full->WriteExitCode(5);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("exit code 5 could not be written to /dev/full"), std::string::npos) << said;
}

using FixedLogDirectory = Scratch;

TEST_F(FixedLogDirectory, MissingDirectoriesAreMadeWithMode0755WhateverTheUmask) {
  fs::create_directory(dir / "var");
  ::chmod((dir / "var").c_str(), 0700);  // an existing directory keeps its mode
  const mode_t mask = ::umask(077);
  const fs::path logs = dir / "var" / "zq" / "bin" / "logs";
  const bool made = LinuxHost().ForceDirectories(logs.string());
  ::umask(mask);
  ASSERT_TRUE(made);
  for (const fs::path& made_dir : {dir / "var" / "zq", dir / "var" / "zq" / "bin", logs}) {
    struct stat status {};
    ASSERT_EQ(::stat(made_dir.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u) << made_dir;
  }
  struct stat existing {};
  ASSERT_EQ(::stat((dir / "var").c_str(), &existing), 0);
  EXPECT_EQ(existing.st_mode & 07777, 0700u);
  EXPECT_TRUE(LinuxHost().ForceDirectories(logs.string())) << "and again when they exist";
}

TEST_F(FixedLogDirectory, AFileInTheWayIsNoDirectory) {
  Write(dir / "zq", "");
  EXPECT_FALSE(LinuxHost().ForceDirectories((dir / "zq" / "logs").string()));
}

}  // namespace
}  // namespace discprog
