/*
 * Acts as a clipboard manager on an X display. It owns the CLIPBOARD_MANAGER selection, and on a
 * SAVE_TARGETS request it records the targets the client offers and fetches the clipboard's text,
 * either as UTF8_STRING or through a MULTIPLE request. It then takes over CLIPBOARD and serves
 * that text to later requests. A background thread runs the event loop on its own display
 * connection, and the test reads what it saw through accessors that copy the state under a mutex.
 * Manner picks the fetch method, or with kSilent ignores every request, so requestors get no
 * answer.
 */
#include "clipboard_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "x_wait.h"

namespace tarnix::testing {
namespace {

std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return "None";
  char* name = XGetAtomName(display, atom);
  std::string text = name ? name : "?";
  if (name) XFree(name);
  return text;
}

// A property's value (deleted once read), as bytes or as 32-bit items.
struct Property {
  Atom type = None;
  std::string bytes;
  std::vector<unsigned long> items;
};

// Reads and deletes the whole property in one call, asking for up to 1 << 24 units of 32 bits.
// When the call fails, the value keeps type None and no data.
Property take_property(Display* display, Window window, Atom property) {
  Property value;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &value.type,
                         &format, &count, &left, &data) != Success) {
    return value;
  }
  if (format == 8) value.bytes.assign(reinterpret_cast<const char*>(data), count);
  if (format == 32) {
    // Xlib returns format-32 data as an array of long, one item per element, whatever the size of
    // long.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    value.items.assign(items, items + count);
  }
  if (data) XFree(data);
  return value;
}

// Tells the requestor that its conversion is in `property`, or refused (None).
void answer(Display* display, const XSelectionRequestEvent& request, Atom property) {
  // Zero-initialized so unset fields of the union are clear; XSendEvent with an empty event mask
  // delivers it to the client that created the requestor window.
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.requestor = request.requestor;
  notify.xselection.selection = request.selection;
  notify.xselection.target = request.target;
  notify.xselection.property = property;
  notify.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &notify);
  // Flushed at once, because the loop next blocks in poll while the requestor waits for this
  // notify.
  XFlush(display);
}

}  // namespace

struct ClipboardManager::Impl {
  Impl(const std::string& display, Manner manner);
  ~Impl();
  void run();
  void handle(XEvent& event);
  void keep(const XSelectionRequestEvent& request);
  std::optional<std::string> fetch_text(unsigned long time);
  void serve(const XSelectionRequestEvent& request);
  std::optional<std::string> kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

  Display* display_;
  Window window_;
  const Manner manner_;
  // The destructor writes to it to wake the event thread out of poll.
  int stop_pipe_[2];
  // Atomic because the test thread reads the count without taking the mutex.
  std::atomic<int> save_requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_to_keep_;
  std::optional<std::string> kept_;
  std::vector<std::string> refused_;
  std::thread thread_;
};

ClipboardManager::ClipboardManager(const std::string& display, Manner manner)
    : impl_(std::make_unique<Impl>(display, manner)) {}

ClipboardManager::~ClipboardManager() = default;

int ClipboardManager::save_requests() const { return impl_->save_requests_; }

std::vector<std::string> ClipboardManager::targets_to_keep() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->targets_to_keep_;
}

std::optional<std::string> ClipboardManager::kept() const { return impl_->kept(); }

std::vector<std::string> ClipboardManager::refused() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->refused_;
}

ClipboardManager::Impl::Impl(const std::string& display, Manner manner)
    : display_(XOpenDisplay(display.c_str())), manner_(manner) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
  // Creates an unmapped 1×1 window that owns the selections and receives conversions, and selects
  // property change events on it.
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, window_, PropertyChangeMask);
  const Atom manager = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
  // Ownership is checked back rather than assumed. The display is closed before throwing, since no
  // destructor runs for a half-built Impl.
  XSetSelectionOwner(display_, manager, window_, CurrentTime);
  if (XGetSelectionOwner(display_, manager) != window_) {
    XCloseDisplay(display_);
    throw std::runtime_error("CLIPBOARD_MANAGER is taken");
  }
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { run(); });
}

ClipboardManager::Impl::~Impl() {
  (void)!write(stop_pipe_[1], "x", 1);
  thread_.join();
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  XCloseDisplay(display_);
}

void ClipboardManager::Impl::run() {
  for (;;) {
    // Xlib may already hold events read off the socket, which poll cannot see, so the queue is
    // drained first.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    poll(fds, 2, -1);
    // Only the stop pipe ends the loop; activity on the display leads to another drain.
    if (fds[1].revents) return;
  }
}

void ClipboardManager::Impl::handle(XEvent& event) {
  // SAVE_TARGETS on CLIPBOARD_MANAGER asks for a client's clipboard to be kept, and CLIPBOARD
  // requests reach the manager once it has taken that selection over. Every other request goes
  // unanswered.
  if (event.type != SelectionRequest || manner_ == Manner::kSilent) return;
  const XSelectionRequestEvent& request = event.xselectionrequest;
  if (request.selection == XInternAtom(display_, "CLIPBOARD_MANAGER", False) &&
      request.target == XInternAtom(display_, "SAVE_TARGETS", False)) {
    keep(request);
  } else if (request.selection == XInternAtom(display_, "CLIPBOARD", False)) {
    serve(request);
  }
}

void ClipboardManager::Impl::keep(const XSelectionRequestEvent& request) {
  ++save_requests_;
  std::vector<std::string> targets;
  // The requestor's property lists the targets it wants kept as atoms; take_property deletes it
  // while reading.
  for (unsigned long atom : take_property(display_, request.requestor, request.property).items) {
    targets.push_back(atom_name(display_, atom));
  }
  // The text is fetched before this request is answered, while the requestor still owns CLIPBOARD.
  std::optional<std::string> text = fetch_text(request.time);
  if (text) {
    // The manager takes CLIPBOARD only when text arrived, so a failed fetch leaves the selection
    // where it was.
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
  }
  {
    std::lock_guard lock(mutex_);
    targets_to_keep_ = std::move(targets);
    kept_ = text;
  }
  // The notify carries the request's property on success and None on refusal.
  answer(display_, request, text ? request.property : None);
}

std::optional<std::string> ClipboardManager::Impl::fetch_text(unsigned long time) {
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const Atom text_property = XInternAtom(display_, "TEST_MANAGER_TEXT", False);
  if (manner_ == Manner::kFetchesText) {
    XConvertSelection(display_, clipboard, utf8, text_property, window_, time);
  } else {
    const Atom multiple = XInternAtom(display_, "MULTIPLE", False);
    const Atom pairs_property = XInternAtom(display_, "TEST_MANAGER_PAIRS", False);
    // Two (target, property) pairs in an ATOM_PAIR property: UTF8_STRING into TEST_MANAGER_TEXT,
    // and image/png into TEST_MANAGER_IMAGE. The owner reads this list to answer MULTIPLE.
    const unsigned long pairs[] = {utf8, text_property, XInternAtom(display_, "image/png", False),
                                   XInternAtom(display_, "TEST_MANAGER_IMAGE", False)};
    XChangeProperty(display_, window_, pairs_property, XInternAtom(display_, "ATOM_PAIR", False),
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(pairs), 4);
    XConvertSelection(display_, clipboard, multiple, pairs_property, window_, time);
  }
  XEvent event;
  // Both a failed wait and a None property mean no text.
  if (!wait_for_event(display_, window_, SelectionNotify, event) ||
      event.xselection.property == None)
    return std::nullopt;
  if (manner_ == Manner::kFetchesMultiple) {
    Property answered = take_property(display_, window_, event.xselection.property);
    std::vector<std::string> refused;
    // Each pair whose target the owner replaced with None counts as refused, and its property
    // atom's name (such as TEST_MANAGER_IMAGE) is recorded.
    for (std::size_t i = 0; i + 1 < answered.items.size(); i += 2) {
      if (answered.items[i] == None) refused.push_back(atom_name(display_, answered.items[i + 1]));
    }
    std::lock_guard lock(mutex_);
    refused_ = std::move(refused);
  }
  // In either manner the text is read from the same property; a value not typed UTF8_STRING counts
  // as no text.
  Property text = take_property(display_, window_, text_property);
  if (text.type != utf8) return std::nullopt;
  return text.bytes;
}

void ClipboardManager::Impl::serve(const XSelectionRequestEvent& request) {
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const Atom targets = XInternAtom(display_, "TARGETS", False);
  std::optional<std::string> text = kept();
  Atom property = request.property;
  // Serves only the text and a TARGETS list of TARGETS and UTF8_STRING. Before anything is kept,
  // and for any other target, the answer is a refusal with None.
  if (text && request.target == utf8) {
    XChangeProperty(display_, request.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text->data()),
                    static_cast<int>(text->size()));
  } else if (text && request.target == targets) {
    const unsigned long list[] = {targets, utf8};
    XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), 2);
  } else {
    property = None;
  }
  answer(display_, request, property);
}

}  // namespace tarnix::testing
