/*
 * Tests install_archive against a fixture that holds an installed version 0.2.0 with a program, a
 * data file and a relative link, snapshotted before each test. A good archive must replace the
 * whole folder and run. Harmful or broken archives, a parent folder that cannot be written, and a
 * kill at a random moment must each leave either the old snapshot or a whole new version, with
 * nothing left beside the folder. What a kill during unpacking leaves is removed by
 * remove_install_leftovers, called as at program start.
 */
#include "update/install.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "update/release_kit.h"
#include "update/updater.h"

namespace tarnix::update::testing {
namespace {

// An installed version 0.2.0 in <tmp>/lib/tarnix, as the install rules lay it out.
class Install : public ::testing::Test {
 protected:
  Install() {
    fs::create_directories(app_);
    write(app_ / "tarnix", "#!/bin/sh\necho 0.2.0\n", 0755);
    fs::create_directories(app_ / "share");
    write(app_ / "share" / "notes.txt", "old", 0644);
    fs::create_symlink("share/notes.txt", app_ / "notes");
    // The snapshot is taken only once the layout is complete, so every later comparison includes
    // the link and the share folder.
    before_ = snapshot(app_);
  }

  static void write(const fs::path& path, const std::string& text, fs::perms perms) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
  }
  static void write(const fs::path& path, const std::string& text, unsigned mode) {
    write(path, text, static_cast<fs::perms>(mode));
  }

  // Folding the result into one string puts the error text into failure messages, with "ok"
  // standing for success.
  std::string install(const Bytes& archive) {
    auto installed = install_archive(app_, "tarnix", archive);
    return installed ? "ok" : installed.error();
  }

  // Nothing beside the application folder: no new or old copies left behind.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    // Any entry in the parent other than the application folder counts, such as a staging copy an
    // install left behind.
    for (const auto& e : fs::directory_iterator(app_.parent_path()))
      if (e.path() != app_) names.push_back(e.path().filename().string());
    return names;
  }

  // Runs the program through the shell with its path quoted, so "0.2.0\n" proves that the old
  // script is still in place and executable.
  std::string version() { return run_and_read("'" + (app_ / "tarnix").string() + "'"); }

  TempDir prefix_;
  fs::path app_ = prefix_.path / "lib" / "tarnix";
  std::map<std::string, std::string> before_;
};

TEST_F(Install, AGoodArchiveReplacesTheFolderAndItsProgramRuns) {
  // Mixes "./"-prefixed and bare paths, a nested folder whose parent has no entry of its own, a
  // relative link and a 0600 file, so path handling and modes are all exercised.
  const Bytes archive = targz({folder("./"), program("0.3.0", "./tarnix"), folder("./data"),
                               file("./data/words.txt", "new"), link("./words", "data/words.txt"),
                               folder("data/deep/er"), file("data/deep/er/x", "x", 0600)});
  ASSERT_EQ(install(archive), "ok");
  EXPECT_EQ(version(), "0.3.0\n");
  EXPECT_EQ(run_and_read("cat '" + (app_ / "words").string() + "'"), "new");
  EXPECT_FALSE(fs::exists(app_ / "share")) << "the old version's files are gone";
  EXPECT_TRUE(beside().empty());
  // Masked with perms::all so that only the permission bits are compared; the archive's 0600 must
  // survive unpacking.
  EXPECT_EQ(fs::status(app_ / "data/deep/er/x").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(Install, RefusesAnArchiveThatCouldHarmOrBreakTheProgram) {
  const Bytes good = targz({program("0.3.0"), file("data", noise(20'000))});
  // Keeps the first keep bytes of a valid archive. The 20,000-byte data file makes cuts at half,
  // 40 bytes from the end and 8 bytes (the gzip trailer) land in different parts of the stream.
  auto cut = [&](std::size_t keep) {
    return Bytes(good.begin(), good.begin() + static_cast<long>(keep));
  };
  // Entries that make nothing, so that the count alone is refused.
  std::vector<Entry> many(kMaxArchiveEntries, folder("./"));
  // With the program appended, the list holds kMaxArchiveEntries + 1 entries, one over the limit,
  // in an archive that would otherwise install.
  many.push_back(program("0.3.0"));
  struct Case {
    const char* name;
    Bytes archive;
  } cases[] = {
      {"path traversal", targz({program("0.3.0"), file("../evil", "x")})},
      {"traversal inside a path", targz({program("0.3.0"), file("a/../../evil", "x")})},
      {"absolute path", targz({program("0.3.0"), file("/tmp/tarnix-evil", "x")})},
      {"link out by an absolute target", targz({program("0.3.0"), link("etc", "/etc")})},
      {"link out by a relative target", targz({program("0.3.0"), link("a/up", "../../..")})},
      {"a file written through a link",
       targz({program("0.3.0"), link("d", "."), file("d/x", "x")})},
      {"link out through another link",
       targz({program("0.3.0"), link("b", "."), link("a", "b/..")})},
      {"link that stands for the program",
       targz({file("real", "#!/bin/sh\necho 0.3.0\n", 0755), link("tarnix", "real")})},
      {"hard link", targz({program("0.3.0"), {Entry::Kind::HardLink, "h", "/etc/passwd"}})},
      {"device file", targz({program("0.3.0"), {Entry::Kind::Device, "null", ""}})},
      {"missing executable", targz({program("0.3.0", "tarnix2")})},
      {"executable that cannot run", targz({file("tarnix", "#!/bin/sh\necho 0.3.0\n", 0644)})},
      {"executable that is no program", targz({file("tarnix", "just text", 0755)})},
      {"executable that is a folder", targz({folder("tarnix")})},
      {"same file twice", targz({program("0.3.0"), program("0.4.0")})},
      {"archive cut in half", cut(good.size() / 2)},
      {"archive cut in its last blocks", cut(good.size() - 40)},
      {"archive without its gzip trailer", cut(good.size() - 8)},
      {"not an archive", Bytes{'h', 'i'}},
      {"too many entries", targz(many)},
  };
  // Every case runs against the same fixture folder, so each one must leave it unchanged for the
  // next case to mean anything.
  for (const Case& c : cases) {
    EXPECT_NE(install(c.archive), "ok") << c.name;
    EXPECT_EQ(snapshot(app_), before_) << c.name;
    EXPECT_TRUE(beside().empty()) << c.name;
  }
  // /tmp/tarnix-evil is the absolute case's target. Both ../evil and a/../../evil resolve from
  // app_ to prefix/lib/evil, and prefix/evil covers one level further up.
  EXPECT_FALSE(fs::exists("/tmp/tarnix-evil"));
  EXPECT_FALSE(fs::exists(prefix_.path / "evil"));
  EXPECT_FALSE(fs::exists(prefix_.path / "lib" / "evil"));
}

// Without the right to make a folder beside it, nothing is replaced and no one is asked for
// more rights.
TEST_F(Install, AFolderThatCannotBeReplacedStaysAsItWas) {
  const fs::path parent = app_.parent_path();
  int guard = -1;
  if (::geteuid() == 0) {
    // Root may write anywhere, except in an immutable folder.
    guard = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // The descriptor stays open so that the flag of the same folder can be cleared afterwards; a
    // filesystem without these flags skips the test.
    if (guard < 0 || ::ioctl(guard, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP();
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(guard, FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "no immutable folders here";
  } else {
    // Mode 0555 takes away write permission, so nothing can be created beside app_.
    fs::permissions(parent, fs::perms(0555));
  }
  const std::string answer = install(targz({program("0.3.0")}));
  // The immutable flag or the mode is restored before any check, so the folder is writable again
  // whatever the answer was.
  if (guard >= 0) {
    int flags = 0;
    ::ioctl(guard, FS_IOC_GETFLAGS, &flags);
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(guard, FS_IOC_SETFLAGS, &flags);
    ::close(guard);
  } else {
    fs::permissions(parent, fs::perms(0755));
  }
  // The exact message shows that the failure came at the move into place, not while reading the
  // archive.
  EXPECT_EQ(answer, "Failed to move the new app into place");
  EXPECT_EQ(snapshot(app_), before_);
  EXPECT_TRUE(beside().empty());
}

// Killed at any moment of an install, the folder holds one whole version, old or new, and
// the next install clears what the killed one left.
TEST_F(Install, AKillAtAnyMomentLeavesARunnableProgram) {
  std::vector<Entry> entries{program("0.3.0")};
  // 200 files of 4096 bytes make the install long enough for random kills to land in its different
  // stages.
  for (int i = 0; i < 200; ++i)
    entries.push_back(file("data/f" + std::to_string(i), std::string(4096, 'x')));
  const Bytes archive = targz(entries);
  long span_us = 0;
  {
    // How long one install takes here, to spread the kills across it.
    TempDir probe;
    // The same archive is installed into a throwaway copy, so measuring span_us does not touch
    // app_.
    fs::create_directories(probe.path / "tarnix");
    fs::copy(app_ / "tarnix", probe.path / "tarnix" / "tarnix");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_archive(probe.path / "tarnix", "tarnix", archive));
    span_us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  }
  // Seeded from random_device, so each run kills at different moments; the printed figures show
  // how the kills fell.
  std::mt19937 random(std::random_device{}());
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < 60; ++round) {
    // The child writes one byte before it starts the install. The parent's blocking read makes the
    // delay count from that moment rather than from fork.
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)!::write(started[1], "s", 1);
      (void)install_archive(app_, "tarnix", archive);
      ::_exit(0);
    }
    char mark;
    ASSERT_EQ(::read(started[0], &mark, 1), 1);
    ::close(started[0]);
    ::close(started[1]);
    // Delays range from 0 to 1.2 times the measured span (span_us 5000 gives 0 to 6000 µs), so
    // some kills come only after the install has ended.
    std::uniform_int_distribution<long> moment(0, span_us + span_us / 5);
    ::usleep(static_cast<useconds_t>(moment(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string v = version();
    // Only the two whole versions are accepted; a missing or half-written program would print
    // something else or nothing.
    ASSERT_TRUE(v == "0.2.0\n" || v == "0.3.0\n") << "round " << round << ": " << v;
    if (v == "0.2.0\n") {
      ++old_seen;
      EXPECT_EQ(snapshot(app_), before_) << "round " << round;
    } else {
      ++new_seen;
      // The new version must be complete, not merely have its program swapped in.
      EXPECT_EQ(snapshot(app_).size(), 202u) << "round " << round;  // data/ and its files, tarnix
      // Back to the old version for the next round, by an install as well.
      ASSERT_EQ(install(targz({program("0.2.0"), folder("share"), file("share/notes.txt", "old"),
                               link("notes", "share/notes.txt")})),
                "ok");
    }
  }
  // A last install over whatever the final round left must succeed and clear any staging folder a
  // kill left behind.
  ASSERT_EQ(install(archive), "ok");
  EXPECT_TRUE(beside().empty());
  std::cout << "[ figures  ] install " << span_us << " us; killed before the swap " << old_seen
            << ", after it " << new_seen << "\n";
}

// A kill while the archive is unpacked leaves the new folder half full beside the old one;
// the program removes it when it starts next, and the installed version is untouched.
TEST_F(Install, WhatAKilledInstallLeftIsGoneAtTheNextStart) {
  std::vector<Entry> entries{program("0.3.0")};
  // 200 files of 50,000 bytes from noise() keep the unpacking going long enough for the kill to
  // land inside it.
  for (int i = 0; i < 200; ++i) entries.push_back(file("data/" + std::to_string(i), noise(50'000)));
  const Bytes archive = targz(entries);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)install_archive(app_, "tarnix", archive);
    ::_exit(0);
  }
  // Killed as soon as the unpacking has begun.
  const auto unpacking = [&] {
    // Only a non-empty entry beside app_ counts, meaning the staging folder has received its first
    // file.
    for (const auto& e : fs::directory_iterator(app_.parent_path()))
      if (e.path() != app_ && !fs::is_empty(e.path())) return true;
    return false;
  };
  // The 30-second limit keeps the wait from hanging if no staging folder ever fills.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!unpacking() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(beside().size(), 1u) << "the kill came after the install had ended";
  EXPECT_TRUE(beside().front().starts_with(".tarnix.update-")) << beside().front();

  // Called with the same folder and executable name as the install, with the third field left
  // empty.
  remove_install_leftovers({app_, "tarnix", {}});  // as the program starts
  EXPECT_TRUE(beside().empty());
  EXPECT_EQ(snapshot(app_), before_);
}

}  // namespace
}  // namespace tarnix::update::testing
