#pragma once

// The four ports through which the workflow engine reaches the world. Every implementation
// must be safe to call from any thread, concurrently.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_error.h"
#include "base/result.h"
#include "runtime/runtime.h"
#include "state/records.h"

namespace tarnix::workflow {

using runtime::Task;
using Audio = std::vector<std::uint8_t>;

class AiBackend {
 public:
  virtual ~AiBackend() = default;
  virtual Task<ai::AiResult> complete(std::string system_prompt, std::string text,
                                      state::Provider provider, std::string model) = 0;
  virtual Task<ai::AiResult> transcribe(Audio audio, std::string mime_type) = 0;
  // Completes the transcript under the system prompt; the transcript itself is not returned.
  virtual Task<ai::AiResult> transcribe_and_complete(Audio audio, std::string mime_type,
                                                     std::string system_prompt,
                                                     state::Provider provider,
                                                     std::string model) = 0;
};

// A paste that put all of its text into the front window.
struct Pasted {};
// A paste that left text for the user to paste: all of it where the front window takes no
// paste key, or the lines from the first one the window did not take. That text waits on the
// clipboard and as the selection, in place of the clipboard saved before, which a restore no
// longer writes back.
struct Unpasted {
  std::string text;
};
using PasteResult = Result<Pasted, Unpasted>;

struct SelectionCapture {
  std::optional<std::string> text;  // absent when nothing could be read
  std::string method;               // names the capture technique
};

// When a capture takes the selection. A text prompt's copy waits a while for the user to let
// go of the hotkey; a voice start records while the key is held, so it takes the selection at
// once, without keys while any are held.
enum class CaptureTiming { AfterKeysReleased, AtOnce };

class Platform {
 public:
  virtual ~Platform() = default;
  virtual bool is_accessibility_trusted() = 0;
  virtual Task<SelectionCapture> capture_selection(CaptureTiming timing) = 0;
  // The selection read without touching the clipboard, when the platform can.
  virtual std::optional<std::string> read_selected_text() = 0;
  virtual Task<void> save_clipboard() = 0;
  virtual Task<void> restore_clipboard() = 0;
  virtual Task<void> set_clipboard(std::string text) = 0;
  virtual Task<PasteResult> paste_text(std::string text) = 0;
  // Stops at the first line the front window does not take.
  virtual Task<PasteResult> paste_line_by_line(std::string text) = 0;
  virtual void duck_volume() = 0;
  virtual void restore_volume() = 0;
};

enum class StatusKind { Recording, TextCaptured, Processing, Done, Error };

struct Status {
  StatusKind kind;
  std::string message;

  friend bool operator==(const Status&, const Status&) = default;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void play_start_sound() = 0;
  // Ends once the last start sound has been heard (at once when none plays).
  virtual Task<void> start_sound_played() { co_return; }
  virtual void play_success_sound() = 0;
  virtual void play_error_sound() = 0;
  virtual void set_status(Status status) = 0;
  virtual void show_result(std::string prompt_name, std::string text) = 0;
  virtual void reset_overlay() = 0;
  // False when the recorder could not be asked to start, or did not answer in time.
  virtual Task<bool> start_recording() = 0;
};

using HistorySink = std::function<void(state::HistoryEntry)>;

}  // namespace tarnix::workflow
