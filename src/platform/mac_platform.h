#pragma once

// The engine's Platform port over the os layer: selection capture by a synthesized Command-C
// (or without keys while the user still holds some, and in a terminal with no copy key),
// clipboard save and restore of every form it holds, clipboard write, paste by Command-V
// (whole or one line at a time; where the window takes no paste key, or stops taking the
// lines, what did not go in is left on the clipboard and as the selection instead), the
// wait for held modifier keys, and lowering and restoring the output volume while recording.
// Every pasteboard and key-event call runs on the runtime's blocking pool; every pause but
// the one inside a keystroke is a runtime timer. The operations carry on past failed calls:
// a capture that read nothing answers no text, and only a paste says what did not go in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "os/os.h"
#include "platform/volume_ducker.h"
#include "runtime/runtime.h"
#include "workflow/ports.h"

namespace tarnix::platform {

using runtime::Task;
using workflow::PasteResult;
using workflow::SelectionCapture;

// What a blocking closure that returns nothing gives back when it ran.
struct Ran {};

template <class F>
using BlockingValue =
    std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, Ran, std::invoke_result_t<F>>;

class MacPlatform final : public workflow::Platform {
 public:
  // `os` and `runtime` outlive the platform. `duck_percent` answers the current
  // recordingDuckPercent setting. The user's volume is kept in `data_dir` while it is lowered
  // (see VolumeDucker); an empty one keeps nothing.
  MacPlatform(runtime::Runtime& runtime, os::Os& os, std::function<std::int32_t()> duck_percent,
              std::filesystem::path data_dir = {});
  // A workflow cut short (the program quitting mid-run) still gives back the clipboard text
  // and the volume it borrowed.
  ~MacPlatform() override;

  bool is_accessibility_trusted() override;
  Task<SelectionCapture> capture_selection(workflow::CaptureTiming timing) override;
  std::optional<std::string> read_selected_text() override;
  Task<void> save_clipboard() override;
  Task<void> restore_clipboard() override;
  Task<void> set_clipboard(std::string text) override;
  Task<PasteResult> paste_text(std::string text) override;
  Task<PasteResult> paste_line_by_line(std::string text) override;
  void duck_volume() override;
  void restore_volume() override;
  // Returns once the volume requests made so far have been tried.
  void settle_volume() { ducker_.settle(); }

  // Blocking steps; run them through run_blocking.
  void set_clipboard_text(const std::string& text);
  void set_clipboard_text_for_paste(const std::string& text);
  std::optional<std::string> read_clipboard_text();
  void clear_clipboard();
  void send_command_key(os::KeyCode key);
  void press_cmd_c();
  void press_cmd_v();
  bool modifiers_down();
  bool keys_held();

  // Returns once no Shift, Control, Option or Command key is held, or after 30 checks.
  Task<void> wait_modifiers_released();
  // Before a paste chord: the modifier wait, then, while a key is still down (a hotkey held
  // long, whose grab would take the chord), more checks up to a longer bound.
  Task<void> wait_keys_released();

  // Runs `fn` on the blocking pool; absent when it failed with an exception.
  template <class F>
  Task<std::optional<BlockingValue<F>>> run_blocking(F fn);

 private:
  Task<SelectionCapture> copy_selection();
  Task<SelectionCapture> read_selection_without_keys();
  // After the wait for held keys: false when the front window takes no paste chord.
  Task<bool> front_window_takes_paste();
  // Puts `text` on the clipboard and as the selection for the user to paste, in place of the
  // clipboard saved before.
  Task<PasteResult> leave_for_user(std::string text);

  runtime::Runtime& runtime_;
  os::Os& os_;
  std::function<std::int32_t()> duck_percent_;
  std::mutex saved_clipboard_mutex_;
  std::optional<os::PasteboardContents> saved_clipboard_;
  VolumeDucker ducker_;
};

template <class F>
Task<std::optional<BlockingValue<F>>> MacPlatform::run_blocking(F fn) {
  co_return co_await runtime_.run_blocking(
      [fn = std::move(fn)]() mutable -> std::optional<BlockingValue<F>> {
        try {
          if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            fn();
            return Ran{};
          } else {
            return fn();
          }
        } catch (...) {
          return std::nullopt;
        }
      });
}

}  // namespace tarnix::platform
