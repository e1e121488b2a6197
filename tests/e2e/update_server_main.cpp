// An update host: serves the files of a folder on 127.0.0.1 at the port given, as a release
// server would. Prints "port N" once listening, then "get PATH" for each request; runs until
// killed.
// Usage: e2e_update_server PORT FOLDER

#include <cstdio>
#include <cstdlib>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  httplib::Server server;
  if (!server.set_mount_point("/", argv[2])) return 1;
  server.set_logger([](const httplib::Request& req, const httplib::Response&) {
    std::printf("get %s\n", req.path.c_str());
    std::fflush(stdout);
  });
  const int port = std::atoi(argv[1]);
  if (!server.bind_to_port("127.0.0.1", port)) return 1;
  std::printf("port %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
