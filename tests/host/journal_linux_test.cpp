// The journal's file on Linux: a directory and a file of the running user alone, replaced whole,
// never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/files_linux.h"

namespace discprog {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, made by mkdtemp under /tmp and removed with all it holds when
// the object ends, so nothing planted in one case is seen by another.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/discprog-journal-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~Scratch() { fs::remove_all(path); }
  fs::path path;
};

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission bits plus the setuid, setgid and sticky bits.
mode_t ModeOf(const fs::path& path) {
  struct stat s {};
  ::lstat(path.c_str(), &s);
  return s.st_mode & 07777;
}

TEST(JournalFile, MadeForItsUserAloneAndReadBack) {
  Scratch scratch;
  const std::string dir = (scratch.path / "discprog").string();
  std::string text, why;
  // The journal's directory does not exist yet. Reading still succeeds and gives empty text, so a
  // first run is not an error.
  EXPECT_TRUE(ReadJournalFile(dir, text, why)) << why;  // no directory yet: no journal
  EXPECT_EQ(text, "");
  ASSERT_TRUE(WriteJournalFile(dir, "first", why)) << why;
  // The second write replaces the first whole, so the read below gives "second" and not the two
  // joined.
  ASSERT_TRUE(WriteJournalFile(dir, "second", why)) << why;
  ASSERT_TRUE(ReadJournalFile(dir, text, why)) << why;
  EXPECT_EQ(text, "second");
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/journal.json"), 0600u);
  // Exactly one entry is left, journal.json, so the write cleans up whatever it used on the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file was left";
}

TEST(JournalFile, ADirectoryOnlyReadableByOthersIsClosedToThem) {
  Scratch scratch;
  const fs::path dir = scratch.path / "discprog";
  // The directory exists beforehand with mode 0755. The write narrows it to 0700 instead of
  // refusing it.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  std::string why;
  ASSERT_TRUE(WriteJournalFile(dir.string(), "x", why)) << why;
  EXPECT_EQ(ModeOf(dir), 0700u);
}

TEST(JournalFile, WhatOthersCouldHavePlantedIsNotUsed) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& scratch, const fs::path& dir);
  };
  // Each case plants something before any read. The read must fail, give a reason in why, and
  // leave text empty rather than hand back what was planted.
  const Case cases[] = {
      {"a directory others may write to",
       [](const fs::path&, const fs::path& dir) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0777);
       }},
      {"the directory is a link",
       [](const fs::path& scratch, const fs::path& dir) {
         fs::create_directory(scratch / "elsewhere");
         ::chmod((scratch / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(scratch / "elsewhere", dir);
       }},
      {"the file is a link",
       [](const fs::path& scratch, const fs::path& dir) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         std::ofstream(scratch / "target") << "{}";
         fs::create_symlink(scratch / "target", dir / "journal.json");
       }},
      {"the file may be read by others",
       [](const fs::path&, const fs::path& dir) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         std::ofstream(dir / "journal.json") << "{}";
         ::chmod((dir / "journal.json").c_str(), 0644);
       }},
  };
  // A fresh scratch directory per case, so one plant never meets another.
  for (const Case& c : cases) {
    Scratch scratch;
    const fs::path dir = scratch.path / "discprog";
    c.plant(scratch.path, dir);
    std::string text, why;
    EXPECT_FALSE(ReadJournalFile(dir.string(), text, why)) << c.name;
    EXPECT_NE(why, "") << c.name;
    EXPECT_EQ(text, "") << c.name;
  }
  // Written: the link at the file's name is replaced, not written through.
  Scratch scratch;
  const fs::path dir = scratch.path / "discprog";
  // Plants the third case again, where journal.json is a link to a file outside the directory
  // holding "{}".
  cases[2].plant(scratch.path, dir);
  std::string why;
  ASSERT_TRUE(WriteJournalFile(dir.string(), "new", why)) << why;
  EXPECT_FALSE(fs::is_symlink(dir / "journal.json"));
  std::ifstream target(scratch.path / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "{}");
}

}  // namespace
}  // namespace discprog
