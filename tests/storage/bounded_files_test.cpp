// A state file of any size costs bounded memory to read: one larger than kMaxFileBytes is
// not read at all, and a reader that runs out of memory finds the file unreadable instead of
// ending the program. Either way the file is unreadable, so the first write keeps it aside.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "state/json_text.h"
#include "storage/testing/state_file_writers.h"
#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using testkit::names_in;
using testkit::write_padded;
using Writer = testkit::StateFileWriter;

class BoundedFile : public ::testing::TestWithParam<Writer> {
 protected:
  const Writer& writer = GetParam();
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
  const fs::path file = dir / writer.name;
};

ino_t inode_of(const fs::path& file) {
  struct stat status {};
  ::stat(file.c_str(), &status);
  return status.st_ino;
}

// The file's entry after the first write: the one beside it that was kept aside.
std::optional<fs::path> kept_aside(const fs::path& file) {
  for (const auto& name : names_in(file.parent_path())) {
    if (name.starts_with(file.filename().string() + ".unreadable-")) return file.parent_path() / name;
  }
  return std::nullopt;
}

TEST_P(BoundedFile, AtTheBoundReadsAndOneBytePastItIsKeptAsideUnread) {
  write_padded(file, writer.record, kMaxFileBytes);
  EXPECT_TRUE(writer.reads(dir));

  write_padded(file, writer.record, kMaxFileBytes + 1);
  const ino_t inode = inode_of(file);
  EXPECT_FALSE(writer.reads(dir));
  ASSERT_TRUE(writer.write(dir));
  const auto aside = kept_aside(file);
  ASSERT_TRUE(aside);
  EXPECT_EQ(inode_of(*aside), inode);  // moved, not copied: every byte as it was
  EXPECT_EQ(fs::file_size(*aside), kMaxFileBytes + 1);
  EXPECT_EQ(testkit::read_file(file), writer.text);
}

TEST_P(BoundedFile, FarPastTheBoundIsNotReadAtAll) {
  // 300 MB that take no disk: a read of it all would show as that much memory.
  testkit::write_sparse(file, writer.record, std::uintmax_t{300} << 20);
  EXPECT_FALSE(writer.reads(dir));
  ASSERT_TRUE(writer.write(dir));
  ASSERT_TRUE(kept_aside(file));
  EXPECT_EQ(fs::file_size(*kept_aside(file)), std::uintmax_t{300} << 20);
}

INSTANTIATE_TEST_SUITE_P(EachFile, BoundedFile, ::testing::ValuesIn(testkit::state_file_writers()),
                         testkit::test_name_of);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false;  // the sanitizer reserves terabytes of shadow
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressLimitWorks = false;
#else
constexpr bool kAddressLimitWorks = true;
#endif
#else
constexpr bool kAddressLimitWorks = true;
#endif

std::uintmax_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// A history within the bound whose tree takes several times its text: many small entries.
void write_crowded_history(const fs::path& file) {
  const std::string entry = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                            R"("timestamp":"2024-03-01T00:00:00Z",)"
                            R"("promptId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                            R"("promptName":"p","inputText":"i","outputText":"o",)"
                            R"("provider":"openai","model":"m","isError":false})";
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << '[' << entry;
  // As many as the bound on values lets through: each entry holds ten.
  const std::size_t count = (state::kMaxJsonValues - 1) / 10;
  for (std::size_t i = 1; i < count; ++i) out << ',' << entry;
  out << ']';
}

// In a child whose address space ends a little above what it uses, so that the text fits
// and its tree does not: the read fails as unreadable, and a write then keeps the file aside.
TEST(MemoryLimit, AReaderThatRunsOutOfMemoryFindsTheFileUnreadable) {
  if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
  write_crowded_history(dir / kHistoryFile);
  const auto size = fs::file_size(dir / kHistoryFile);
  EXPECT_LE(fs::file_size(dir / kHistoryFile), kMaxFileBytes);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = address_space_bytes() + kMaxFileBytes + (std::uintmax_t{16} << 20);
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) ::_exit(10);
    const auto read = read_state_file(dir, kHistoryFile, state::history_from_text);
    if (read) ::_exit(11);  // the limit left room for it all
    if (read.error().kind != ReadFailure::Kind::Unreadable) ::_exit(12);
    ::_exit(save_history_file(dir, {}) ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the reader ended with signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto aside = kept_aside(dir / kHistoryFile);
  ASSERT_TRUE(aside);
  EXPECT_EQ(fs::file_size(*aside), size);
  EXPECT_EQ(testkit::read_file(dir / kHistoryFile), "[]");
}

}  // namespace
}  // namespace tarnix::storage
