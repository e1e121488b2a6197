/*
 * Owns one X selection, PRIMARY or CLIPBOARD, through its own connection, window and worker thread
 * running run(). Callers queue acquisitions and hand-overs under mutex_ and wake the thread
 * through an eventfd. The thread stamps each acquisition with a server time from a PropertyNotify,
 * claims the selection and fulfils the caller's promise. It answers SelectionRequests from held_,
 * the most recent acquisitions by timestamp, and sends large values incrementally. Answers for the
 * current content feed settling_, which acquire, expect_fetch and wait_for_fetch read. Destruction
 * stops the thread and releases every waiter.
 */
#include "os/x11/clipboard_owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "os/x11/text_encoding.h"

namespace tarnix::os::x11 {
namespace {

using std::chrono::steady_clock;

// Caps one property write; a longer value goes out incrementally, chunk by chunk.
constexpr std::size_t kLargestChunk = 256 * 1024;
// Enough for a burst of acquisitions whose requests are still on their way.
constexpr std::size_t kHeldAcquisitions = 16;

// A clipboard manager that stays silent delays the exit by this much at most.
constexpr std::chrono::milliseconds kLongestHandOver{1000};
// A MULTIPLE request converts at most this many targets.
constexpr std::uint32_t kMostPairs = 64;

// The target clipboard managers read to leave a text out of their history, and its value.
constexpr std::string_view kTransientHint = "x-kde-passwordManagerHint";
constexpr std::string_view kTransientHintValue = "secret";

// Server time wraps after 49 days; compare by the signed difference.
bool not_after(xcb_timestamp_t a, xcb_timestamp_t b) {
  // E.g. a = 0xFFFFFFF0, b = 0x10: b - a wraps to 0x20, positive, so a counts as not after b
  // although it is numerically larger.
  return static_cast<std::int32_t>(b - a) >= 0;
}

// count is in units of format, not bytes; callers divide byte sizes by format / 8.
template <class T>
void replace_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type, std::uint8_t format, std::size_t count, const T* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
}

}  // namespace

std::unique_ptr<ClipboardOwner> ClipboardOwner::start(const std::string& display_name,
                                                      std::chrono::milliseconds patience,
                                                      Selection selection) {
  // Returns nullptr when the display cannot be opened or no eventfd can be made; the eventfd is
  // nonblocking, so the thread's draining read never stalls.
  auto connection = XcbConnection::open(display_name);
  if (!connection) return nullptr;
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return nullptr;
  const xcb_atom_t atom = selection == Selection::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY}
                                                          : connection->atoms().clipboard;
  // If interning the hint fails, XCB_ATOM_NONE is kept and targets_of never lists the hint.
  ReplyPtr<xcb_intern_atom_reply_t> hint(xcb_intern_atom_reply(
      connection->get(),
      xcb_intern_atom(connection->get(), 0, static_cast<std::uint16_t>(kTransientHint.size()),
                      kTransientHint.data()),
      nullptr));
  return std::unique_ptr<ClipboardOwner>(new ClipboardOwner(
      std::move(connection), wake_fd, patience, atom, hint ? hint->atom : xcb_atom_t{XCB_ATOM_NONE}));
}

ClipboardOwner::ClipboardOwner(std::unique_ptr<XcbConnection> connection, int wake_fd,
                               std::chrono::milliseconds patience, xcb_atom_t selection,
                               xcb_atom_t transient_hint)
    : connection_(std::move(connection)),
      wake_fd_(wake_fd),
      patience_(patience),
      selection_(selection),
      transient_hint_(transient_hint),
      settling_(std::min(patience, FetchSettling::kLongest)) {
  // The maximum request length is in 4-byte units and 64 bytes are held back for the request's own
  // header: 65535 units give min(262144, 262076) = 262076 bytes a chunk.
  window_ = connection_->create_window();
  const std::size_t largest_request = xcb_get_maximum_request_length(connection_->get()) * 4u;
  chunk_size_ = std::min(kLargestChunk, largest_request - 64);
  // Started last, since run() reads window_ and chunk_size_.
  thread_ = std::thread([this] { run(); });
}

ClipboardOwner::~ClipboardOwner() {
  {
    // stop_ is set under the lock so wait_until sees it; the notify wakes waiting callers and the
    // eventfd write wakes poll. After the join only this thread touches requests_ and
    // hand_over_waiters_, so queued acquisitions the thread never took get false.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  answered_.notify_all();
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  thread_.join();
  for (auto& request : requests_) request.done.set_value(false);
  for (auto& waiter : hand_over_waiters_) waiter.set_value();
  close(wake_fd_);
}

bool ClipboardOwner::own(std::optional<std::string> text) {
  // No text still takes the selection, with null content: then only TARGETS and TIMESTAMP convert,
  // so requestors find no text.
  if (!text) return acquire(nullptr);
  return acquire(std::make_shared<const Offer>(
      Offer{std::make_shared<const std::string>(std::move(*text)), {}}));
}

bool ClipboardOwner::own_for_paste(std::string text) {
  // Differs from own only by the true in the Offer, the transient mark that targets_of and convert
  // read to offer the hint target.
  return acquire(std::make_shared<const Offer>(
      Offer{std::make_shared<const std::string>(std::move(text)), {}, true}));
}

bool ClipboardOwner::own(const PasteboardContents& contents) {
  // Every InternAtom request goes out before any reply is read, so all the names cost one round
  // trip.
  xcb_connection_t* c = connection_->get();
  auto intern = [&](const std::string& name) {
    return xcb_intern_atom(
        c, 0, static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), UINT16_MAX)),
        name.data());
  };
  std::vector<std::pair<xcb_intern_atom_cookie_t, xcb_intern_atom_cookie_t>> cookies;
  for (const PasteboardForm& form : contents.forms) {
    cookies.emplace_back(intern(form.type),
                         intern(form.data_type.empty() ? form.type : form.data_type));
  }
  auto atom_of = [&](xcb_intern_atom_cookie_t cookie) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  Offer offer;
  for (std::size_t i = 0; i < contents.forms.size(); ++i) {
    const PasteboardForm& form = contents.forms[i];
    const xcb_atom_t target = atom_of(cookies[i].first);
    const xcb_atom_t type = atom_of(cookies[i].second);
    const bool unit_known = form.unit_bits == 8 || form.unit_bits == 16 || form.unit_bits == 32;
    // Forms whose atoms failed or whose unit isn't 8, 16 or 32 bits, the only X property formats,
    // are left out.
    if (target == XCB_ATOM_NONE || type == XCB_ATOM_NONE || !unit_known) continue;
    offer.forms.push_back({target, type, static_cast<std::uint8_t>(form.unit_bits),
                           std::make_shared<const std::string>(form.data)});
  }
  // This offer has no text, so plain text reaches requestors only as one of the forms.
  return acquire(std::make_shared<const Offer>(std::move(offer)));
}

bool ClipboardOwner::acquire(Content content) {
  Acquisition request{std::move(content), {}};
  std::future<bool> done = request.done.get_future();
  {
    // Waits until settling_.ready_at() has passed or stop_ is set, then replaced() records the new
    // content. The caller then waits at most patience_; on a timeout it returns false though the
    // thread may still claim the selection later.
    std::unique_lock lock(mutex_);
    wait_until(lock, &FetchSettling::ready_at);
    if (stop_) return false;
    settling_.replaced();
    requests_.push_back(std::move(request));
  }
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  return done.wait_for(patience_) == std::future_status::ready && done.get();
}

void ClipboardOwner::wait_until(std::unique_lock<std::mutex>& lock,
                                FetchSettling::Clock::time_point (FetchSettling::*settled)() const) {
  // The deadline is reread each round because note_answered and expect_fetch can move it while the
  // lock is released inside the wait.
  for (auto until = (settling_.*settled)(); !stop_ && steady_clock::now() < until;
       until = (settling_.*settled)()) {
    answered_.wait_until(lock, until);
  }
}

void ClipboardOwner::expect_fetch() {
  std::lock_guard lock(mutex_);
  settling_.keystroke(steady_clock::now());
}

bool ClipboardOwner::wait_for_fetch() {
  std::unique_lock lock(mutex_);
  wait_until(lock, &FetchSettling::outcome_at);
  // False after stop; otherwise whatever settling_ reports once its outcome time has passed.
  return !stop_ && settling_.fetched();
}

// The waiter is released when the manager answers, the hand-over deadline passes, the connection
// breaks, the hand-over cannot start or the thread stops; returns at once when already stopping.
void ClipboardOwner::hand_over() {
  std::promise<void> request;
  std::future<void> done = request.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    hand_over_waiters_.push_back(std::move(request));
  }
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  // The thread ends the hand-over at its bound; this only guards against a stuck server.
  done.wait_for(kLongestHandOver + patience_);
}

// Only requests for the content held now tell whether the application is done with it.
void ClipboardOwner::note_answered(const Content& source, bool whole_value) {
  // Runs on the thread, which alone owns held_, so held_ is read without the lock; only settling_
  // needs it.
  if (held_.empty() || held_.back().content != source) return;
  {
    std::lock_guard lock(mutex_);
    settling_.answered(steady_clock::now(), whole_value);
  }
  answered_.notify_all();
}

// Each acquisition needs a server timestamp: a zero-length append to our own window makes the
// server send one in a PropertyNotify.
bool ClipboardOwner::take_requests() {
  // Swaps the queues out under the lock so the X work runs without it; returns false once stop_ is
  // set, which ends run().
  std::deque<Acquisition> taken;
  std::vector<std::promise<void>> hand_overs;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    taken.swap(requests_);
    hand_overs.swap(hand_over_waiters_);
  }
  for (auto& request : taken) {
    // The PropertyNotifies come back in request order, so acquiring_ is matched from its front.
    xcb_change_property(connection_->get(), XCB_PROP_MODE_APPEND, window_,
                        connection_->atoms().transfer, XCB_ATOM_STRING, 8, 0, nullptr);
    acquiring_.push_back(std::move(request));
  }
  for (auto& waiter : hand_overs) handing_over_.push_back(std::move(waiter));
  // A hand-over already under way takes the new waiters instead of starting another.
  if (!hand_overs.empty() && !hand_over_until_) begin_hand_over();
  return true;
}

void ClipboardOwner::run() {
  xcb_connection_t* c = connection_->get();
  // Each pass drains events, expires transfers, ends an overdue hand-over and flushes what the
  // handlers queued, then sleeps in poll until an X event, a wake or the nearest deadline.
  while (take_requests()) {
    while (Event event{xcb_poll_for_event(c)}) handle(*event);
    drop_expired_transfers();
    if (hand_over_until_ && *hand_over_until_ <= steady_clock::now()) end_hand_over();
    xcb_flush(c);
    // A broken connection fails pending acquisitions and ends the hand-over; its socket is then
    // polled as -1, which poll ignores.
    if (connection_->broken()) {
      for (auto& request : acquiring_) request.done.set_value(false);
      acquiring_.clear();
      end_hand_over();
    }
    pollfd fds[] = {{connection_->broken() ? -1 : xcb_get_file_descriptor(c), POLLIN, 0},
                    {wake_fd_, POLLIN, 0}};
    poll(fds, 2, poll_timeout_ms());
    std::uint64_t count;
    (void)!read(wake_fd_, &count, sizeof count);
  }
  for (auto& request : acquiring_) request.done.set_value(false);
  end_hand_over();
}

void ClipboardOwner::handle(const xcb_generic_event_t& event) {
  switch (event_type(event)) {
    // Type 0 is an X error, which xcb delivers among the events.
    case 0:
      on_error(reinterpret_cast<const xcb_generic_error_t&>(event));
      break;
    case XCB_PROPERTY_NOTIFY:
      on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
      break;
    case XCB_SELECTION_REQUEST:
      on_selection_request(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      break;
    case XCB_SELECTION_CLEAR:
      on_selection_clear();
      break;
    case XCB_SELECTION_NOTIFY:
      // The manager's answer to our hand-over, whether it kept the text or not.
      if (reinterpret_cast<const xcb_selection_notify_event_t&>(event).selection ==
          connection_->atoms().clipboard_manager) {
        end_hand_over();
      }
      break;
    default:
      break;
  }
}

void ClipboardOwner::on_property_notify(const xcb_property_notify_event_t& event) {
  xcb_connection_t* c = connection_->get();
  const Atoms& atoms = connection_->atoms();
  // A new value on our transfer property answers a take_requests append; its time is the server
  // timestamp the claim uses.
  if (event.window == window_ && event.atom == atoms.transfer &&
      event.state == XCB_PROPERTY_NEW_VALUE && !acquiring_.empty()) {
    Acquisition request = std::move(acquiring_.front());
    acquiring_.pop_front();
    // SetSelectionOwner has no reply, and the server ignores it when a newer owner set the
    // selection later, so GetSelectionOwner confirms the claim.
    xcb_set_selection_owner(c, window_, selection_, event.time);
    ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
    const bool taken = owner && owner->owner == window_;
    if (taken) {
      held_.push_back({event.time, std::move(request.content)});
      // At most kHeldAcquisitions contents are kept for late requests; the oldest goes first.
      if (held_.size() > kHeldAcquisitions) held_.pop_front();
    }
    request.done.set_value(taken);
    return;
  }
  // Otherwise only a deletion matters: an incremental requestor deleting its property asks for the
  // next chunk.
  if (event.state != XCB_PROPERTY_DELETE) return;
  auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == event.window && t.property == event.atom;
  });
  if (transfer != transfers_.end()) send_next_chunk(transfer);
}

void ClipboardOwner::on_selection_request(const xcb_selection_request_event_t& request) {
  // Obsolete requestors name no property; the target then serves as one.
  const xcb_atom_t property =
      request.property != xcb_atom_t{XCB_ATOM_NONE} ? request.property : request.target;
  // A SelectionNotify goes back either way; None as its property tells the requestor the
  // conversion failed.
  const bool answered = answer(request, property);
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
  xcb_send_event(connection_->get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
}

// What we held at `time`: a paste keystroke's request may arrive after the next acquisition.
const ClipboardOwner::Held* ClipboardOwner::held_at(xcb_timestamp_t time) const {
  if (held_.empty()) return nullptr;
  // CurrentTime gets the newest content. Otherwise the newest acquisition at or before the time
  // wins: with acquisitions at 100 and 200, a request at 150 gets the one from 100, and one at 50
  // gets nothing.
  if (time == XCB_CURRENT_TIME) return &held_.back();
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    if (not_after(it->since, time)) return &*it;
  }
  return nullptr;
}

bool ClipboardOwner::answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  const Atoms& atoms = connection_->atoms();
  // A request naming a different selection is refused.
  const Held* held = request.selection == selection_ ? held_at(request.time) : nullptr;
  if (!held) return false;
  if (request.target == atoms.multiple) {
    // MULTIPLE needs the requestor's own property to hold its pairs, so an obsolete request
    // without one is refused.
    return request.property != xcb_atom_t{XCB_ATOM_NONE} &&
           convert_each(request.requestor, property, *held);
  }
  return convert(request.requestor, request.target, property, *held);
}

// The forms of the offer, without the targets that describe the selection.
std::vector<xcb_atom_t> ClipboardOwner::targets_of(const Offer& offer) const {
  // Text is listed both as UTF8_STRING and as STRING, converted to Latin-1 on request; a form
  // target already listed is not added twice.
  std::vector<xcb_atom_t> targets;
  if (offer.text) {
    targets.push_back(connection_->atoms().utf8_string);
    targets.push_back(XCB_ATOM_STRING);
  }
  if (offer.transient && transient_hint_ != XCB_ATOM_NONE) targets.push_back(transient_hint_);
  for (const Form& form : offer.forms) {
    if (std::find(targets.begin(), targets.end(), form.target) == targets.end()) {
      targets.push_back(form.target);
    }
  }
  return targets;
}

bool ClipboardOwner::convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                             const Held& held) {
  xcb_connection_t* c = connection_->get();
  const Atoms& atoms = connection_->atoms();
  const Content& content = held.content;
  // TARGETS and TIMESTAMP convert even for null content, and count for settling as answers but not
  // whole values.
  if (target == atoms.targets) {
    std::vector<xcb_atom_t> targets = {atoms.targets, atoms.timestamp, atoms.multiple};
    if (content) {
      const std::vector<xcb_atom_t> forms = targets_of(*content);
      targets.insert(targets.end(), forms.begin(), forms.end());
    }
    replace_property(c, requestor, property, XCB_ATOM_ATOM, 32, targets.size(), targets.data());
    note_answered(content, false);
    return true;
  }
  if (target == atoms.timestamp) {
    // held.since is the timestamp this content was acquired with.
    replace_property(c, requestor, property, XCB_ATOM_INTEGER, 32, 1, &held.since);
    note_answered(content, false);
    return true;
  }
  if (!content) return false;
  // Forms are searched before the text targets, so a form with target UTF8_STRING takes precedence
  // over the text.
  for (const Form& form : content->forms) {
    if (form.target != target) continue;
    send_value(requestor, property, form.type, form.format, content, form.data);
    return true;
  }
  if (content->transient && target == transient_hint_ && target != XCB_ATOM_NONE) {
    // Built once and shared, so an incremental transfer may keep holding it.
    static const Text value = std::make_shared<const std::string>(kTransientHintValue);
    send_value(requestor, property, target, 8, content, value);
    return true;
  }
  const Text& text = content->text;
  const bool latin1 = target == XCB_ATOM_STRING;
  // Only UTF8_STRING and STRING convert the text; any other target is refused.
  if (!text || (!latin1 && target != atoms.utf8_string)) return false;
  send_value(requestor, property, target, 8, content,
             latin1 ? std::make_shared<const std::string>(utf8_to_latin1(*text)) : text);
  return true;
}

// MULTIPLE: the property lists pairs of a target and the property to convert it into; a pair
// that cannot be converted gets None as its target.
bool ClipboardOwner::convert_each(xcb_window_t requestor, xcb_atom_t property, const Held& held) {
  xcb_connection_t* c = connection_->get();
  // The length argument is in 32-bit units: 128 atoms, 64 pairs. An odd trailing atom is dropped,
  // so 5 atoms give 2 pairs.
  ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMostPairs * 2),
      nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  std::vector<xcb_atom_t> pairs(atoms, atoms + count - count % 2);
  bool refused = false;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    // A nested MULTIPLE or a pair without a property is refused; the list is rewritten, keeping
    // its type, only when some pair changed.
    if (pairs[i] == connection_->atoms().multiple || pairs[i + 1] == XCB_ATOM_NONE ||
        !convert(requestor, pairs[i], pairs[i + 1], held)) {
      pairs[i] = XCB_ATOM_NONE;
      refused = true;
    }
  }
  if (refused) {
    replace_property(c, requestor, property, reply->type, 32, pairs.size(), pairs.data());
  }
  return true;
}

void ClipboardOwner::send_value(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                                std::uint8_t format, Content source, Text data) {
  xcb_connection_t* c = connection_->get();
  // A value that fits one chunk goes out in one property, counted in items: 10 bytes at format 8
  // are 10 items, 8 bytes at format 32 are 2.
  if (data->size() <= chunk_size_) {
    replace_property(c, requestor, property, type, format, data->size() / (format / 8),
                     data->data());
    note_answered(source, true);
    return;
  }
  // Incremental: announce the size, then write a chunk each time the requestor deletes the
  // property, and end with an empty chunk.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Watching the requestor's property changes lets us see it delete the property.
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
  // The announced size is clamped to 32 bits.
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
  replace_property(c, requestor, property, connection_->atoms().incr, 32, 1, &size);
  note_answered(source, false);
  // Each transfer expires patience_ after its last activity.
  transfers_.push_back({requestor, property, type, format, std::move(source), std::move(data), 0,
                        steady_clock::now() + patience_});
}

void ClipboardOwner::send_next_chunk(std::list<Transfer>::iterator transfer) {
  // After the last data chunk offset equals the size, so count is 0: that empty write ends the
  // transfer and counts as the whole value. 600 KiB in 256 KiB chunks goes 256, 256, 88, then 0.
  const std::size_t count = std::min(chunk_size_, transfer->data->size() - transfer->offset);
  replace_property(connection_->get(), transfer->requestor, transfer->property, transfer->type,
                   transfer->format, count / (transfer->format / 8),
                   transfer->data->data() + transfer->offset);
  transfer->offset += count;
  transfer->expires = steady_clock::now() + patience_;
  note_answered(transfer->source, count == 0);
  if (count == 0) end_transfer(transfer);
}

void ClipboardOwner::end_transfer(std::list<Transfer>::iterator transfer) {
  const xcb_window_t requestor = transfer->requestor;
  transfers_.erase(transfer);
  // The requestor's event mask is cleared only when no other transfer still goes to that window.
  const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                [&](const Transfer& t) { return t.requestor == requestor; });
  if (more) return;
  const std::uint32_t no_events = XCB_EVENT_MASK_NO_EVENT;
  xcb_change_window_attributes(connection_->get(), requestor, XCB_CW_EVENT_MASK, &no_events);
}

// Another client took the selection; the server's word settles which loss this is.
void ClipboardOwner::on_selection_clear() {
  xcb_connection_t* c = connection_->get();
  ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
  // A SelectionClear may come after we took the selection again; then held_ stays. A real loss
  // drops every held content, so later requests are refused.
  if (owner && owner->owner == window_) return;
  held_.clear();
}

// A requestor window that went away mid-transfer.
void ClipboardOwner::on_error(const xcb_generic_error_t& error) {
  // Every transfer to the resource the error names is dropped.
  transfers_.remove_if([&](const Transfer& t) { return t.requestor == error.resource_id; });
}

void ClipboardOwner::drop_expired_transfers() {
  const auto now = steady_clock::now();
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    // next is taken first because end_transfer erases the current element.
    auto next = std::next(it);
    if (it->expires <= now) end_transfer(it);
    it = next;
  }
}

// The freedesktop clipboard manager protocol: we name the targets to keep in a property of our
// window and convert CLIPBOARD_MANAGER to SAVE_TARGETS; the manager fetches them from us like
// any requestor, takes the selection over and answers with a SelectionNotify.
void ClipboardOwner::begin_hand_over() {
  // When the manager cannot be asked, waiters are released at once; otherwise the deadline is the
  // lesser of patience_ and kLongestHandOver.
  if (!ask_manager_to_keep()) {
    end_hand_over();
    return;
  }
  hand_over_until_ = steady_clock::now() + std::min(patience_, kLongestHandOver);
}

bool ClipboardOwner::ask_manager_to_keep() {
  // Asks only for CLIPBOARD, with content, while we still own it and a manager owns
  // CLIPBOARD_MANAGER.
  if (held_.empty() || !held_.back().content) return false;
  xcb_connection_t* c = connection_->get();
  const Atoms& atoms = connection_->atoms();
  if (selection_ != atoms.clipboard) return false;
  // The server's word: another client may have taken the selection a moment ago.
  auto clipboard = xcb_get_selection_owner(c, atoms.clipboard);
  // Both GetSelectionOwner requests go out before either reply is awaited.
  auto manager_cookie = xcb_get_selection_owner(c, atoms.clipboard_manager);
  ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, clipboard, nullptr));
  ReplyPtr<xcb_get_selection_owner_reply_t> manager(
      xcb_get_selection_owner_reply(c, manager_cookie, nullptr));
  if (!owner || owner->owner != window_) return false;
  if (!manager || manager->owner == XCB_WINDOW_NONE) return false;
  const std::vector<xcb_atom_t> targets = targets_of(*held_.back().content);
  if (targets.empty()) return false;
  replace_property(c, window_, atoms.saved_targets, XCB_ATOM_ATOM, 32, targets.size(),
                   targets.data());
  // Uses the newest acquisition's timestamp; the manager's SelectionNotify, seen in handle, ends
  // the wait.
  xcb_convert_selection(c, window_, atoms.clipboard_manager, atoms.save_targets,
                        atoms.saved_targets, held_.back().since);
  return true;
}

void ClipboardOwner::end_hand_over() {
  hand_over_until_.reset();
  for (auto& waiter : handing_over_) waiter.set_value();
  handing_over_.clear();
}

int ClipboardOwner::poll_timeout_ms() const {
  // -1 blocks until an event or a wake when nothing has a deadline; otherwise the nearest deadline
  // is rounded up, never below 0: 2.3 ms left gives 3.
  if (transfers_.empty() && !hand_over_until_) return -1;
  Deadline first = hand_over_until_ ? *hand_over_until_ : Deadline::max();
  for (const Transfer& t : transfers_) first = std::min(first, t.expires);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(first - steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace tarnix::os::x11
