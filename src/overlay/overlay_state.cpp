/*
 * Turns the overlay's state into the text its pages receive. Pill kinds get their names, workflow
 * statuses become pills, and a configured duration becomes whole seconds. overlay_payload builds
 * one window's JSON text, blanking the pill and the result on any window that is not on the active
 * monitor.
 */
#include "overlay/overlay_state.h"

#include <cmath>
#include <limits>

#include "base/check.h"
#include "state/json_text.h"

namespace tarnix::overlay {

std::string_view name_of(PillKind kind) {
  switch (kind) {
    case PillKind::Hidden:
      return "hidden";
    case PillKind::TextCaptured:
      return "textCaptured";
    case PillKind::Recording:
      return "recording";
    case PillKind::Processing:
      return "processing";
    case PillKind::Done:
      return "done";
    case PillKind::Error:
      return "error";
  }
  // Reached only for a value outside the named kinds, such as one cast from a bad integer; every
  // enumerator returns above.
  fatal("unknown pill kind");
}

Pill pill_of(const workflow::Status& status) {
  // Each status becomes the pill kind of the same name, and its message becomes the pill's text.
  switch (status.kind) {
    case workflow::StatusKind::Recording:
      return {PillKind::Recording, status.message};
    case workflow::StatusKind::TextCaptured:
      return {PillKind::TextCaptured, status.message};
    case workflow::StatusKind::Processing:
      return {PillKind::Processing, status.message};
    case workflow::StatusKind::Done:
      return {PillKind::Done, status.message};
    case workflow::StatusKind::Error:
      return {PillKind::Error, status.message};
  }
  fatal("unknown status kind");
}

std::uint64_t result_seconds(double overlay_duration) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // !(x >= 0) is also true for NaN, which a plain x < 0 test would let through.
  if (!(overlay_duration >= 0)) return 0;  // negative or not a number
  // 2^63 - 1 is not a double: the nearest one is 2^63, the first value out of range.
  if (overlay_duration >= 9223372036854775808.0) return kMax;
  return static_cast<std::uint64_t>(std::trunc(overlay_duration));
}

std::string overlay_payload(const Pill& pill, const std::optional<ResultPanel>& result,
                            const state::AppSettings& settings, bool active_monitor) {
  using state::OrderedJson;
  // Off the active monitor both the pill and the result read as hidden, so every window still gets
  // the same keys.
  const Pill shown_pill = active_monitor ? pill : Pill{};
  const std::optional<ResultPanel>& shown_result = active_monitor ? result : std::nullopt;

  OrderedJson p = OrderedJson::object();
  p["kind"] = name_of(shown_pill.kind);
  // Only a visible pill that is not an error carries a prompt name. An error pill's text goes to
  // message instead, so a Done pill reading "Translate" gives promptName "Translate" and a null
  // message.
  const bool named = shown_pill.kind != PillKind::Hidden && shown_pill.kind != PillKind::Error;
  p["promptName"] = named ? OrderedJson(shown_pill.text) : OrderedJson(nullptr);
  p["message"] =
      shown_pill.kind == PillKind::Error ? OrderedJson(shown_pill.text) : OrderedJson(nullptr);

  OrderedJson r = OrderedJson::object();
  // With no result, every field but kind is null rather than absent.
  r["kind"] = shown_result ? "showing" : "hidden";
  r["promptName"] = shown_result ? OrderedJson(shown_result->prompt_name) : OrderedJson(nullptr);
  r["text"] = shown_result ? OrderedJson(shown_result->text) : OrderedJson(nullptr);
  r["remainingSeconds"] =
      shown_result ? OrderedJson(shown_result->remaining_seconds) : OrderedJson(nullptr);
  r["pinned"] = shown_result ? OrderedJson(shown_result->pinned) : OrderedJson(nullptr);

  OrderedJson payload = OrderedJson::object();
  payload["pill"] = std::move(p);
  payload["result"] = std::move(r);
  // The position and size settings go to every window, active or not, taken from the snapshot the
  // caller passes in.
  payload["pillPosition"] = state::name_of(settings.status_pill_position);
  payload["resultPosition"] = state::name_of(settings.result_panel_position);
  payload["pillSize"] = state::name_of(settings.pill_size);
  payload["panelSize"] = state::name_of(settings.overlay_size);
  payload["fontSize"] = settings.overlay_font_size;
  payload["activeMonitor"] = active_monitor;
  return state::compact_text(payload);
}

}  // namespace tarnix::overlay
