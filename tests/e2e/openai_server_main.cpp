// An OpenAI stand-in, Whisper and chat, for the voice road: the n-th transcription is answered
// with the n-th transcript given, the n-th chat with the n-th reply (the last one again once
// they run out). Each recording's file part is saved as <folder>/recording-<n> with the file
// name and type it came under. Prints "port N" once listening, then a line per request with
// the time it arrived on the monotonic clock, in ms:
//   transcription <ms> <saved file> <file name> <content type> <bytes> <authorization>
//   chat <ms> <request body>
// Usage: e2e_openai_server <folder> <transcript> <reply> [<transcript> <reply>]...

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/testing/loopback_server.h"

namespace {

using tarnix::testing::ReadBody;

double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex g_out;
std::vector<std::string> g_transcripts, g_replies;
std::size_t g_transcriptions = 0, g_chats = 0;
std::filesystem::path g_folder;

const std::string& nth(const std::vector<std::string>& answers, std::size_t n) {
  return answers[std::min(n, answers.size() - 1)];
}

void transcription(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& read) {
  const double at = monotonic_ms();
  const ReadBody body = tarnix::testing::read_body(req, read);
  std::lock_guard lock(g_out);
  const std::size_t n = g_transcriptions++;
  const std::filesystem::path saved = g_folder / ("recording-" + std::to_string(n + 1));
  std::string file_name = "-", content_type = "-";
  std::size_t bytes = 0;
  for (const auto& part : body.parts) {
    if (part.name != "file") continue;
    std::ofstream(saved, std::ios::binary) << part.content;
    file_name = part.file_name.empty() ? "-" : part.file_name;
    content_type = part.content_type.empty() ? "-" : part.content_type;
    bytes = part.content.size();
  }
  const std::string authorization =
      req.has_header("Authorization") ? req.get_header_value("Authorization") : "-";
  std::printf("transcription %.1f %s %s %s %zu %s\n", at, saved.c_str(), file_name.c_str(),
              content_type.c_str(), bytes, authorization.c_str());
  std::fflush(stdout);
  res.set_content(nlohmann::json{{"text", nth(g_transcripts, n)}}.dump(), "application/json");
}

void chat(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
  const double at = monotonic_ms();
  const ReadBody body = tarnix::testing::read_body(req, read);
  std::lock_guard lock(g_out);
  const std::size_t n = g_chats++;
  std::printf("chat %.1f %s\n", at, body.raw.c_str());
  std::fflush(stdout);
  const nlohmann::json reply = {{"choices", {{{"message", {{"content", nth(g_replies, n)}}}}}}};
  res.set_content(reply.dump(), "application/json");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) return 2;
  g_folder = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    g_transcripts.emplace_back(argv[i]);
    g_replies.emplace_back(argv[i + 1]);
  }
  tarnix::testing::LoopbackServer server([](httplib::Server& s) {
    s.Post("/v1/audio/transcriptions", transcription);
    s.Post("/v1/chat/completions", chat);
  });
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
