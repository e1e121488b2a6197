/*
 * Tests verify_minisign against signatures made by the minisign tool. The suite creates two key
 * pairs once in a shared temporary folder. Each case pairs a public key, a base64 signature file
 * and data, then compares the outcome text. The helpers decode a signature or key file, rewrite
 * one line or the two algorithm bytes of a line, and encode it again, so that malformed and
 * tampered inputs are derived from valid ones.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "update/release_kit.h"

namespace tarnix::update::testing {
namespace {

// Key pairs and signatures are made once, by the minisign tool itself.
class Minisign : public ::testing::Test {
 protected:
  // The suite-wide statics are raw pointers made here and freed in TearDownTestSuite; every test
  // reads them.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ours_ = new KeyPair(make_key_pair(dir_->path, "ours"));
    theirs_ = new KeyPair(make_key_pair(dir_->path, "theirs"));
  }
  // The key pairs are deleted before the folder, whose destructor removes their files.
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
    delete dir_;
  }

  static std::string check(const std::string& public_key, const std::string& signature,
                           const Bytes& data) {
    auto verified = verify_minisign(public_key, signature, data);
    // Success maps to "ok", so one string comparison covers both outcomes.
    return verified ? "ok" : verified.error();
  }

  // The signature file with line `line` replaced by what `change` makes of it.
  static std::string edited(const std::string& signature, std::size_t line,
                            const std::function<std::string(std::string)>& change) {
    std::string text = unbase64(signature);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    // at() throws if the file has fewer than line + 1 lines.
    lines.at(line) = change(lines.at(line));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
  }

  // The algorithm bytes of a signature or key line set to `algorithm`.
  static std::string with_algorithm(const std::string& line, const char* algorithm) {
    std::string bin = unbase64(line);
    // The cases treat the first two decoded bytes as the algorithm field.
    bin.replace(0, 2, algorithm);
    return base64(bin);
  }

  static inline TempDir* dir_ = nullptr;
  static inline KeyPair* ours_ = nullptr;
  static inline KeyPair* theirs_ = nullptr;
};

TEST_F(Minisign, AcceptsOnlyASignatureOfTheseBytesByThisKey) {
  const Bytes data = targz({program("0.3.0")});
  Bytes changed = data;
  // Flipping one bit of the middle byte keeps the size, so only the signature can tell the two
  // apart.
  changed[changed.size() / 2] ^= 0x01;
  const std::string prehashed = sign(*ours_, data);
  // Both the default prehashed form and the legacy form must verify the same data.
  const std::string legacy = sign(*ours_, data, /*legacy=*/true);
  const std::string ours = ours_->public_key;

  // Each case carries a name, so a failed comparison says which one it was.
  struct Case {
    const char* name;
    std::string key, signature;
    Bytes data;
    std::string text;
  } cases[] = {
      {"prehashed", ours, prehashed, data, "ok"},
      {"legacy", ours, legacy, data, "ok"},
      {"one byte changed", ours, prehashed, changed, "The signature verification failed"},
      {"one byte changed, legacy", ours, legacy, changed, "The signature verification failed"},
      {"another key", ours, sign(*theirs_, data), data,
       "The signature was created with a different key than the one provided"},
      {"trusted comment changed", ours,
       edited(prehashed, 2, [](std::string) { return "trusted comment: tarnix 9.9.9"; }), data,
       "The signature verification failed"},
      {"not minisign", ours, base64("hello\nworld\n"), data, "Invalid encoding in minisign data"},
      {"not base64", ours, "%%%", data, "Invalid encoding in minisign data"},
      {"signature line not base64", ours,
       edited(prehashed, 1, [](std::string) { return "@@@@"; }), data,
       "Invalid encoding in minisign data"},
      {"unsupported signature algorithm", ours,
       edited(prehashed, 1, [](std::string l) { return with_algorithm(l, "Xy"); }), data,
       "This signature algorithm is not supported by this implementation"},
      {"key of another algorithm", base64("untrusted comment: k\n" + [&] {
         // Takes the key file's second line without its newline, rewrites its algorithm bytes, and
         // rebuilds the file under a new comment line, so only the key's algorithm differs from
         // ours.
         std::string text = unbase64(ours);
         std::string line = text.substr(text.find('\n') + 1);
         line.pop_back();
         return with_algorithm(line, "XY") + "\n";
       }()),
       prehashed, data, "Unexpected signature algorithm"},
      {"key not minisign", base64("a key\n"), prehashed, data, "Invalid encoding in minisign data"},
  };
  // Every case runs even after a failure, since EXPECT does not stop the loop.
  for (const Case& c : cases) EXPECT_EQ(check(c.key, c.signature, c.data), c.text) << c.name;
}

}  // namespace
}  // namespace tarnix::update::testing
