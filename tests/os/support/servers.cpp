/*
 * Starts the servers a test runs against and stops them again. XServer spawns Xvfb and learns its
 * display from a pipe. SoundServer runs a private pulseaudio whose runtime, state and config live
 * in a temporary folder, and drives it through pactl, parec, paplay and sox child processes.
 * SilentSoundServer listens on a Unix socket from a thread that accepts connections and holds them
 * without speaking. kill leaves SoundServer's process_ empty until start runs again.
 */
#include "servers.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tarnix::testing {

using namespace std::chrono_literals;

XServer::XServer() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  SpawnOptions options;
  // The write end goes to the child, and -displayfd 3 names the descriptor on which Xvfb reports
  // its display number.
  options.pass_fd = fds[1];
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", "-noreset"},
      options);
  // With the parent's copy of the write end closed, read returns 0 once Xvfb closes it or dies, so
  // the loop breaks instead of waiting out the deadline.
  close(fds[1]);
  // Xvfb writes its display number when it is ready for clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    // Polls of 100 ms let the 30 s deadline be checked; a timeout or a poll error just loops.
    if (poll(&fd, 1, 100) <= 0) continue;
    char c[16];
    ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  // For example, "1\n" gives ":1"; anything after the first line feed is dropped.
  display_ = ":" + number.substr(0, number.find('\n'));
}

SoundServer::SoundServer() {
  // The native socket lies directly in the temporary folder, so the address stays the same when
  // kill and start bring up a new server.
  std::filesystem::create_directories(dir_.path() + "/run/pulse");
  address_ = "unix:" + dir_.path() + "/native";
  start();
}

void SoundServer::start() {
  const std::string& dir = dir_.path();
  SpawnOptions options;
  // HOME, the XDG and PULSE paths all point into the temporary folder, so this pulseaudio neither
  // finds nor touches a user's own server or its config.
  options.env = {{"HOME", dir},
                 {"XDG_RUNTIME_DIR", dir + "/run"},
                 {"PULSE_RUNTIME_PATH", dir + "/run/pulse"},
                 {"PULSE_STATE_PATH", dir + "/state"},
                 {"XDG_CONFIG_HOME", dir + "/config"}};
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
          "--log-level=error", "--disallow-module-loading=no",
          "--load=module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1",
          "--load=module-null-sink sink_name=tarnix_a",
          "--load=module-null-sink sink_name=tarnix_b"},
      options);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  SpawnOptions quiet;
  quiet.quiet = true;
  // pactl info succeeds only once the socket takes clients; the loop gives up early if pulseaudio
  // has already exited.
  while (run_command({"pactl", "-s", address_, "info"}, quiet).status != 0) {
    if (std::chrono::steady_clock::now() > deadline || process_->poll_exit()) {
      throw std::runtime_error("pulseaudio did not start");
    }
    std::this_thread::sleep_for(20ms);
  }
  pactl({"set-default-sink", "tarnix_a"});
}

void SoundServer::kill() {
  ::kill(process_->pid(), SIGKILL);
  process_->wait();
  process_.reset();
  // The silence feeders were playing into the dead server. On a fresh server the feed sink is
  // gone, so the next add_microphone loads it again and starts a new feeder.
  feeders_.clear();
}

// SIGSTOP keeps the socket and its connections open while the process does nothing; thaw's SIGCONT
// lets it run on.
void SoundServer::freeze() { ::kill(process_->pid(), SIGSTOP); }

void SoundServer::thaw() { ::kill(process_->pid(), SIGCONT); }

std::string SoundServer::add_microphone() {
  // The feed sink and its silence feeder are set up once per server; a later call only loads
  // another remap source on the existing feed.
  if (pactl({"list", "short", "sinks"}).find(kMicrophoneFeed) == std::string::npos) {
    pactl({"load-module", "module-null-sink", "sink_name=" + std::string(kMicrophoneFeed)});
    // A null sink sends its sound in blocks of up to two seconds while nothing with a short
    // latency plays into it: silence keeps the microphone's time as a real one's.
    SpawnOptions silence;
    silence.quiet = true;
    feeders_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c",
                                 "exec pacat -s " + address_ + " -d " + kMicrophoneFeed +
                                     " --latency-msec=10 --raw --format=s16le --rate=16000"
                                     " --channels=1 </dev/zero"},
        silence));
  }
  // The microphone remaps the feed sink's monitor, so whatever plays into kMicrophoneFeed is what
  // it captures. pactl answers the module index followed by a line feed, which is trimmed below.
  std::string module = pactl({"load-module", "module-remap-source",
                              "master=" + std::string(kMicrophoneFeed) + ".monitor",
                              "source_name=" + std::string(kMicrophone)});
  module.erase(module.find_last_not_of("\n") + 1);
  pactl({"set-default-source", kMicrophone});
  // An RMS of 0 only needs sox to report a number, that is, for the source to deliver samples at
  // all.
  wait_until_the_microphone_hears(0);
  return module;
}

void SoundServer::wait_until_the_microphone_hears(double rms) {
  // Half a second of listening, as loud as asked; the listener's own start is not counted.
  const std::string listen = "timeout 1 parec -s " + address_ + " -d " + kMicrophone +
                             " --raw --format=s16le --rate=16000 --channels=1 --latency-msec=10"
                             " | tail -c 16000 | sox -t raw -r 16000 -e signed -b 16 -c 1 - -n"
                             " stat 2>&1 | awk '/RMS +amplitude/ {print $3}'";
  SpawnOptions quiet;
  quiet.quiet = true;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    // tail keeps the last 16000 bytes: 8000 16-bit mono samples at 16000 Hz, or half a second. sox
    // writes its stat report to stderr, hence 2>&1, and awk prints the RMS value alone, so heard
    // is empty when parec or sox produced nothing.
    const std::string heard = run_command({"sh", "-c", listen}, quiet).out;
    // For example, "0.000000\n" passes for rms 0. There is no sleep between tries, because each
    // try already lasts up to the one second that timeout allows.
    if (!heard.empty() && std::stod(heard) >= rms) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the microphone hears nothing");
  }
}

std::unique_ptr<ChildProcess> SoundServer::play_into_microphone(const std::string& wav_path) {
  SpawnOptions quiet;
  quiet.quiet = true;
  auto player = std::make_unique<ChildProcess>(
      std::vector<std::string>{"paplay", "-s", address_, "-d", kMicrophoneFeed, "--latency-msec=10",
                               wav_path},
      quiet);
  // 0.05 of full scale is well above the zeros the feeder plays, so this returns only once the WAV
  // is audible; the caller owns the player and so decides how long it plays.
  wait_until_the_microphone_hears(0.05);
  return player;
}

std::string SoundServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pactl", "-s", address_};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = run_command(argv);
  // Only the first argument names the failing subcommand in the message.
  if (result.status != 0) throw std::runtime_error("pactl failed: " + args.front());
  return result.out;
}

std::vector<unsigned> SoundServer::channel_volumes(const std::string& sink) {
  // "Volume: front-left: 52429 /  80% / -5.81 dB,   front-right: 52429 / ..."
  const std::string out = pactl({"get-sink-volume", sink});
  // Each "<channel>: <raw> /" match gives one channel. The percent and dB parts have no colon
  // before their digits, so the sample above yields {52429, 52429}.
  static const std::regex kChannel(R"(: (\d+) /)");
  std::vector<unsigned> volumes;
  for (std::sregex_iterator it(out.begin(), out.end(), kChannel), end; it != end; ++it) {
    volumes.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
  }
  return volumes;
}

SilentSoundServer::SilentSoundServer() {
  const std::string path = dir_.path() + "/native";
  address_ = "unix:" + path;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating null, so a path exactly as long as sun_path is
  // refused.
  if (path.size() >= sizeof where.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener_, 64) != 0 || pipe(stop_pipe_) != 0) {
    throw std::runtime_error("cannot listen on " + path);
  }
  thread_ = std::thread([this] {
    // Accepted sockets stay open so that clients see a connection that never replies; they are
    // closed only when the thread stops.
    std::vector<int> accepted;  // held open, never read or written
    for (;;) {
      pollfd fds[] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      // Blocks until a client connects or the destructor writes to the stop pipe; when both are
      // ready, stopping wins.
      poll(fds, 2, -1);
      if (fds[1].revents) break;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, such as for a client that already gave up, is skipped.
      if (client < 0) continue;
      accepted.push_back(client);
      ++connections_;
    }
    for (int fd : accepted) close(fd);
  });
}

SilentSoundServer::~SilentSoundServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  thread_.join();
  close(listener_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

}  // namespace tarnix::testing
