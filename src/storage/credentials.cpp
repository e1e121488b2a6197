#include "storage/credentials.h"

#include "state/json_text.h"
#include "storage/data_dir.h"

namespace tarnix::storage {
namespace {

// Every member must be a string; of two equal keys the later wins.
FileRead<Credentials> read_credentials(const fs::path& path) {
  return read_in_bounded_memory(path, [&]() -> FileRead<Credentials> {
    auto text = read_file_text(path);
    if (!text) return unexpected(std::move(text).error());
    const auto malformed = [&] {
      return unexpected(ReadFailure{ReadFailure::Kind::Malformed, "decoding " + path.string()});
    };
    auto tree = state::parse_json_text(*text, state::DuplicateKeys::LastWins);
    if (!tree) return malformed();
    const state::TreeRelease release(*tree);
    if (!tree->is_object()) return malformed();
    Credentials credentials;
    for (const auto& [name, key] : tree->items()) {
      if (!key.is_string()) return malformed();
      credentials.emplace(name, key.get<std::string>());
    }
    return credentials;
  });
}

}  // namespace

fs::path credentials_path() { return data_dir() / kCredentialsFile; }

Credentials load_credentials(const fs::path& path) {
  auto credentials = read_credentials(path);
  return credentials ? std::move(*credentials) : Credentials{};
}

Saved save_credentials(const fs::path& path, const Credentials& credentials) {
  if (!path.has_filename()) return unexpected(Error{"credentials path has no parent", {}});
  // A bare file name lives in the current folder, which is not ours to restrict.
  if (path.has_parent_path()) {
    if (const auto ec = make_private_dir(path.parent_path())) {
      return unexpected(Error{"creating " + path.parent_path().string(), ec});
    }
  }

  state::Json tree = state::Json::object();
  for (const auto& [name, key] : credentials) tree[name] = key;
  const std::string text = state::pretty_text(tree);

  // Through a link, the file it leads to is replaced beside it and the link stays.
  const auto file = resolve_links(path);
  if (!file) return unexpected(file.error());
  const auto lock = lock_file(*file);
  if (const auto old = read_credentials(*file); !old && old.error().holds_data()) {
    if (auto aside = keep_aside(*file); !aside) return unexpected(std::move(aside).error());
  }
  return replace_file(*file, fs::path(*file).replace_extension("json.tmp"), text,
                      access_through(path, *file, Access::OwnerOnly));
}

}  // namespace tarnix::storage
