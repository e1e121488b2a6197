// Prints the installed desktop entry for the program at the path given: the install step
// writes it with the same code as the program's own autostart entry.

#include <cstdio>
#include <string>

#include "shell/desktop_entry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM-PATH\n", argc > 0 ? argv[0] : "desktop-entry");
    return 2;
  }
  const std::string entry =
      tarnix::shell::desktop_entry(tarnix::shell::DesktopEntryUse::Launcher, {argv[1]});
  return std::fputs(entry.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
