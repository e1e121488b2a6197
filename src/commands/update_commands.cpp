// The self-update commands are not built yet; they answer so that a page knows.

#include "commands/handlers.h"

namespace tarnix::commands {
namespace {

constexpr const char* kNotAvailable = "updating is not available in this version of Tarnix";

}  // namespace

runtime::Task<Answer> check_for_update(Call) { co_return Answer::failure(kNotAvailable); }
runtime::Task<Answer> install_update(Call) { co_return Answer::failure(kNotAvailable); }

}  // namespace tarnix::commands
