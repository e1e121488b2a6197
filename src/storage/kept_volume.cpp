/*
 * Reads and writes volume.json, which holds the user's volume and the lowered one. Both the load
 * and the save run the text through kept_volume_from_text. Saving passes that same parser to
 * write_state_file as the record check, so an existing file that would not load is kept aside
 * before it is replaced.
 */
#include "storage/kept_volume.h"

#include <cmath>

#include "state/json_text.h"
#include "storage/state_files.h"

namespace tarnix::storage {
namespace {

// Only a finite JSON number in [least, kMostVolume] passes. NaN and infinities fail isfinite, and
// a string such as "0.5" fails is_number. With least 0.0 a lowered volume of 0 is accepted.
bool possible_volume(const state::Json& value, double least) {
  if (!value.is_number()) return false;
  const double volume = value.get<double>();
  return std::isfinite(volume) && volume >= least && volume <= kMostVolume;
}

std::optional<KeptVolume> kept_volume_from_text(std::string_view text) {
  // Duplicate keys reject the whole text, so a file with two "volume" keys reads as malformed
  // instead of one key winning.
  auto tree = state::parse_json_text(text, state::DuplicateKeys::Reject);
  if (!tree || !tree->is_object()) return std::nullopt;
  const auto volume = tree->find("volume");
  const auto lowered = tree->find("lowered");
  if (volume == tree->end() || lowered == tree->end() || !possible_volume(*volume, kLeastVolume) ||
      !possible_volume(*lowered, 0.0)) {
    return std::nullopt;
  }
  // The range check ran in double; the narrowing to float happens only after both values passed.
  return KeptVolume{volume->get<float>(), lowered->get<float>()};
}

}  // namespace

std::optional<KeptVolume> load_kept_volume(const std::filesystem::path& dir) {
  // read_state_file also records through note_read how this read ended, which decides what a later
  // save does with the file.
  auto kept = read_state_file(dir, kVolumeFile, kept_volume_from_text);
  if (!kept) return std::nullopt;
  return *kept;
}

Saved save_kept_volume(const std::filesystem::path& dir, KeptVolume kept) {
  const state::Json tree = {{"volume", kept.volume}, {"lowered", kept.lowered}};
  return write_state_file(dir, kVolumeFile, tree, reads_as<kept_volume_from_text>);
}

Saved forget_kept_volume(const std::filesystem::path& dir) {
  const fs::path file = dir / kVolumeFile;
  const auto lock = lock_file(file);
  std::error_code ec;
  // With an error_code, removing a file that is already gone returns false without setting ec, so
  // that case reports success.
  fs::remove(file, ec);
  if (ec) return unexpected(Error{"removing " + file.string(), ec});
  return saved();
}

}  // namespace tarnix::storage
