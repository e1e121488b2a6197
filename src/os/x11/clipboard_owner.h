#pragma once

// Owns the CLIPBOARD (or the PRIMARY) selection and serves it from a thread of its own, on a
// connection of its own: TARGETS, TIMESTAMP, MULTIPLE, and a text as UTF8_STRING and STRING
// or every form of a clipboard put back as it was read; values above a chunk by INCR. Before
// the program exits it hands the clipboard to the desktop's clipboard manager, since X drops
// a selection together with its owner.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/x11/clipboard_reader.h"
#include "os/x11/fetch_settling.h"
#include "os/x11/xcb.h"

namespace tarnix::os::x11 {

class ClipboardOwner {
 public:
  // Null when the display cannot be reached. `patience` bounds every wait for the X server
  // and for a requestor that stops reading an incremental transfer.
  static std::unique_ptr<ClipboardOwner> start(const std::string& display_name,
                                               std::chrono::milliseconds patience,
                                               Selection selection = Selection::Clipboard);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Takes the selection with `text` as its one item, or with no item at all. False when the
  // selection could not be taken.
  bool own(std::optional<std::string> text);
  // Takes it with `text`, offered also with the hint that clipboard managers honour for a
  // transient text (x-kde-passwordManagerHint: "secret"), which keeps it out of their history.
  bool own_for_paste(std::string text);
  // Takes it with every form of `contents`, each served for its own target as it was read.
  bool own(const PasteboardContents& contents);

  // A paste keystroke is about to be posted: the next `own` first waits, up to a second,
  // until the application has finished fetching the text held now. X applications fetch a
  // paste asynchronously, and taking the clipboard again too soon would hand them the next
  // text.
  void expect_fetch();
  // After that keystroke: waits until the application has fetched the text held now and its
  // requests have settled, or, while it has not fetched it at all, up to
  // FetchSettling::kLongestUnfetched; whether it fetched it (false without such a keystroke).
  bool wait_for_fetch();

  // When we hold the CLIPBOARD and a clipboard manager runs, asks it to keep it, and waits
  // until it has (at most a second, and never longer than `patience`). Without a manager,
  // or with nothing of ours to keep, returns at once.
  void hand_over();

 private:
  using Text = std::shared_ptr<const std::string>;

  // A form of a clipboard put back: what a request for `target` gets.
  struct Form {
    xcb_atom_t target;
    xcb_atom_t type;
    std::uint8_t format;
    Text data;
  };
  // What we hold: a text, or the forms of a clipboard put back.
  struct Offer {
    Text text;
    std::vector<Form> forms;
    bool transient = false;  // a text offered with the managers' hint
  };
  using Content = std::shared_ptr<const Offer>;  // null: no item

  struct Acquisition {
    Content content;
    std::promise<bool> done;
  };

  // One of our acquisitions, kept while we hold the selection without a break so that a
  // request stamped before a later acquisition still gets the content that was current then.
  struct Held {
    xcb_timestamp_t since;
    Content content;
  };

  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::uint8_t format;
    Content source;  // the held content this is a form of
    Text data;
    std::size_t offset;
    Deadline expires;
  };

  ClipboardOwner(std::unique_ptr<XcbConnection> connection, int wake_fd,
                 std::chrono::milliseconds patience, xcb_atom_t selection,
                 xcb_atom_t transient_hint);

  bool acquire(Content content);
  // Waits, with `lock` on mutex_, until the time `settled` names or the owner stops.
  void wait_until(std::unique_lock<std::mutex>& lock,
                  FetchSettling::Clock::time_point (FetchSettling::*settled)() const);
  std::vector<xcb_atom_t> targets_of(const Offer& offer) const;
  void run();
  bool take_requests();
  void handle(const xcb_generic_event_t& event);
  void on_property_notify(const xcb_property_notify_event_t& event);
  void on_selection_request(const xcb_selection_request_event_t& event);
  void on_selection_clear();
  void on_error(const xcb_generic_error_t& error);
  const Held* held_at(xcb_timestamp_t time) const;
  bool answer(const xcb_selection_request_event_t& request, xcb_atom_t property);
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, const Held& held);
  bool convert_each(xcb_window_t requestor, xcb_atom_t property, const Held& held);
  void note_answered(const Content& source, bool whole_value);
  void send_value(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                  Content source, Text data);
  void send_next_chunk(std::list<Transfer>::iterator transfer);
  void end_transfer(std::list<Transfer>::iterator transfer);
  void drop_expired_transfers();
  void begin_hand_over();
  bool ask_manager_to_keep();
  void end_hand_over();
  int poll_timeout_ms() const;

  const std::unique_ptr<XcbConnection> connection_;
  const int wake_fd_;
  const std::chrono::milliseconds patience_;
  const xcb_atom_t selection_;
  const xcb_atom_t transient_hint_;  // None when the server would not name it
  xcb_window_t window_;
  std::size_t chunk_size_;

  std::mutex mutex_;  // guards requests_, hand_over_waiters_, stop_ and settling_
  std::deque<Acquisition> requests_;
  std::vector<std::promise<void>> hand_over_waiters_;
  bool stop_ = false;
  FetchSettling settling_;
  std::condition_variable answered_;

  // Touched only by the thread.
  std::deque<Acquisition> acquiring_;
  std::deque<Held> held_;  // oldest first; empty while another client owns the selection
  std::list<Transfer> transfers_;
  std::vector<std::promise<void>> handing_over_;
  std::optional<Deadline> hand_over_until_;  // set while the manager is fetching

  std::thread thread_;
};

}  // namespace tarnix::os::x11
