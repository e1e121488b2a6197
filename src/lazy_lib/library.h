#pragma once

// A shared library opened at run time, for what only one path of the program needs: the
// process does not pay for loading it, and for what it drags in, until that path runs.
//
// A library's users fill their table of its functions on first use, through opened_once.

#include <string>

namespace tarnix::lazy_lib {

class Library {
 public:
  // Opens the library by its soname (or its path), or finds it already open. It is never
  // closed: the functions taken from it stay valid for the life of the process.
  explicit Library(const char* soname);

  // Points `slot` at the named function; a missing one leaves it null and is remembered.
  template <class F>
  void bind(F*& slot, const char* name) {
    slot = reinterpret_cast<F*>(symbol(name));
  }

  bool ok() const { return error_.empty(); }
  // Why the library or the first missing function was not found.
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

// What `open` answers, asked once for the process (safely from any thread) and never
// destroyed, so that a table still answers while other statics go at exit. Each caller's
// lambda is a type of its own, and so has its own answer.
template <class Open>
const auto& opened_once(Open open) {
  static const auto& answer = *new decltype(open())(open());
  return answer;
}

}  // namespace tarnix::lazy_lib

// Binds table.function to the library's function of the same name.
#define TARNIX_LAZY_BIND(library, table, function) (library).bind((table).function, #function)
