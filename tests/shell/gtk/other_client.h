#pragma once

// Another X client that holds a key grab, kept apart from the test so that the X headers'
// macros do not meet the others.

namespace tarnix::shell {

class OtherClient {
 public:
  // Grabs Alt+F5 on the root window of DISPLAY.
  OtherClient();
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  bool connected() const { return display_ != nullptr; }

 private:
  void* display_;
};

}  // namespace tarnix::shell
