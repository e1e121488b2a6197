/*
 * Builds what the updater tests need. Gzip tar archives are assembled in memory with libarchive
 * from Entry descriptions, and libsodium supplies random bytes and base64. Key pairs and
 * signatures come from running the minisign command. Temporary folders remove themselves, and
 * snapshots let folders be compared. ReleaseServer runs an httplib server on a background thread
 * at a loopback port; it answers GET requests from a path-to-Answer table under a mutex and
 * records each request. An answer is sent whole, chunked, or dripped a byte at a time. A path must
 * be served before a client asks for it, or the reply is 404.
 */
#include "update/release_kit.h"

#include "update/manifest.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

namespace tarnix::update::testing {

Entry file(std::string path, std::string content, unsigned mode) {
  // Aggregate order is kind, path, content, mode; for links content holds the target.
  return {Entry::Kind::File, std::move(path), std::move(content), mode};
}
Entry folder(std::string path) { return {Entry::Kind::Folder, std::move(path), {}, 0755}; }
Entry link(std::string path, std::string target) {
  return {Entry::Kind::Link, std::move(path), std::move(target), 0777};
}
Entry program(const std::string& version, std::string path) {
  // The script prints the version and a newline, which is what the tests compare run_and_read
  // output with, e.g. "0.3.0\n".
  return file(std::move(path), "#!/bin/sh\necho " + version + "\n", 0755);
}

Bytes targz(const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the gzip stream
  Bytes out;
  // A captureless lambda, so it converts to libarchive's write callback. It appends each block to
  // the Bytes given as client data and reports all of it written.
  auto append = [](archive*, void* to, const void* data, std::size_t size) -> la_ssize_t {
    auto* bytes = static_cast<const std::uint8_t*>(data);
    static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), bytes, bytes + size);
    return static_cast<la_ssize_t>(size);
  };
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is a regular-file entry that names its target and carries no data.
      case Entry::Kind::HardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Kind::Device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    // Only File entries were given a size, so only they write data after the header.
    if (e.kind == Entry::Kind::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip trailer into out, so it must come before out is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

TempDir::TempDir() {
  // mkdtemp rewrites the six X's in place, so the pattern buffer becomes the new folder's path.
  std::string pattern = (fs::temp_directory_path() / "tarnix-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = pattern;
}
TempDir::~TempDir() {
  // Removal errors are swallowed so the destructor cannot throw.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string run_and_read(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  // A process ended by a signal also reports -1, like one that could not start.
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void check_ran(const std::string& command) {
  int status = 0;
  // stderr is merged into the captured output, so the exception carries the tool's own message.
  const std::string out = run_and_read(command + " 2>&1", &status);
  if (status != 0) throw std::runtime_error(command + ": " + out);
}

}  // namespace

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
  check_ran("minisign -G -f -W -p '" + pub.string() + "' -s '" + sec.string() + "'");
  // The public key is the whole .pub file in base64, comment line included; the secret key is kept
  // only as a path for sign.
  return {sec, base64(read_text(pub))};
}

std::string comment_for(const std::string& version) {
  // For version 0.3.0 on linux-x86_64 this gives "tarnix 0.3.0 linux-x86_64"; without a known
  // platform the comment ends in "unknown".
  return "tarnix " + version + " " + std::string(this_platform().value_or("unknown"));
}

std::string sign(const KeyPair& key, const Bytes& data, bool legacy,
                 const std::string& trusted_comment) {
  // Message and signature files sit beside the secret key, so each signing with a key overwrites
  // the previous pair and two signings with one key must not overlap.
  const fs::path dir = key.secret_key.parent_path();
  const fs::path message = dir / "message", signature = dir / "message.minisig";
  {
    std::ofstream out(message, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  check_ran(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_key.string() +
            "' -m '" + message.string() + "' -x '" + signature.string() + "' -t '" +
            trusted_comment + "'");
  return base64(read_text(signature));
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string unbase64(const std::string& text) {
  // Decoded bytes never outnumber input characters, so text.size() is room enough. Newlines are
  // skipped, so multi-line input decodes, and length gives the real size.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("not base64");
  out.resize(length);
  return out;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // lstat describes a link itself rather than its target. Each value is the mode, a colon, and
  // then a link's target or a file's bytes; folders get the mode alone.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) {
      what += fs::read_symlink(e.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += read_text(e.path());
    }
    // Keys are relative to root, so snapshots of one folder taken at different times compare equal
    // when nothing changed.
    out[fs::relative(e.path(), root).string()] = what;
  }
  return out;
}

ReleaseServer::ReleaseServer() {
  server_.set_keep_alive_max_count(1);  // stops at once, whatever clients still pool
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // Unknown paths get an empty 404.
    Answer answer{404, "", "text/plain", false};
    {
      // The lock covers only recording and the table lookup, so serve and seen are not held up
      // while a reply is sent.
      std::lock_guard hold(lock_);
      // Recorded before the lookup, so requests for unknown paths appear in seen() too.
      seen_.push_back(req.path + " " + req.get_header_value("Accept"));
      if (auto it = answers_.find(req.path); it != answers_.end()) answer = it->second;
    }
    res.status = answer.status;
    // Dripping takes precedence over chunked sending when both are set.
    if (answer.drip_every.count() > 0) {
      res.set_content_provider(
          answer.body.size(), answer.content_type,
          [this, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The first call sends the first drip_after bytes at once; each later call waits
            // drip_every and then sends one byte. With drip_after 500, offset 0 writes 500 bytes,
            // and offsets from 500 on drip; with drip_after 0 every byte drips.
            if (offset < answer.drip_after) {
              return sink.write(answer.body.data() + offset, answer.drip_after - offset);
            }
            // In small steps, so that the server can stop meanwhile.
            const auto until = std::chrono::steady_clock::now() + answer.drip_every;
            while (std::chrono::steady_clock::now() < until) {
              // Returning false ends the reply, so the destructor's stop is not held up by a slow
              // drip.
              if (stopping_) return false;
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return sink.write(answer.body.data() + offset, 1);
          });
      return;
    }
    if (!answer.chunked) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    res.set_chunked_content_provider(
        answer.content_type, [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
          // In pieces of 1000 bytes, each its own chunk.
          if (offset < body.size()) {
            // A 2,500-byte body goes out as chunks of 1000, 1000 and 500, and the call after that
            // ends the stream.
            sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
  });
  // Binding before the thread starts means port_ and url() are valid as soon as the constructor
  // returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

ReleaseServer::~ReleaseServer() {
  // Set first, so dripping providers give up before the server is stopped.
  stopping_ = true;
  while (!server_.is_running()) std::this_thread::yield();
  // Stopping only after is_running() reports the listening thread active, so join does not wait on
  // a listen that began after stop.
  server_.stop();
  thread_.join();
}

std::string ReleaseServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ReleaseServer::serve(const std::string& path, Answer answer) {
  std::lock_guard hold(lock_);
  // Replaces any earlier answer for the same path.
  answers_[path] = std::move(answer);
}

std::vector<std::string> ReleaseServer::seen() const {
  std::lock_guard hold(lock_);
  // Returns a copy under the lock, since the handler thread may still be appending.
  return seen_;
}

}  // namespace tarnix::update::testing
