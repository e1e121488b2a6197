#include "lazy_lib/library.h"

#include <dlfcn.h>

namespace tarnix::lazy_lib {
namespace {

std::string last_error(std::string fallback) {
  const char* text = ::dlerror();
  return text ? std::string(text) : fallback;
}

}  // namespace

Library::Library(const char* soname) {
  // RTLD_LOCAL: its symbols stay out of the global scope, where they could stand in for
  // another library's of the same name.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = last_error(soname);
}

void* Library::symbol(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  // A symbol found with a null address is no more callable than a missing one.
  void* found = ::dlsym(handle_, name);
  if (!found && error_.empty()) error_ = last_error(std::string(name) + ": not found");
  return found;
}

}  // namespace tarnix::lazy_lib
