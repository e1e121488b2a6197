#pragma once

// JSON text in and out. Two layouts are written: compact (what the pages receive) and
// pretty with a two-space indent (the state files). Numbers follow one rule in both:
// integers in decimal, floats as their shortest round-trip digits in plain decimal (never
// an exponent) with ".0" when whole, non-finite floats as null. Text is UTF-8; bytes that
// are not are written as U+FFFD. Every JSON text Tarnix reads goes through parse_json_text.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/records.h"

namespace tarnix::state {

using OrderedJson = nlohmann::ordered_json;  // page form: keys in insertion order

std::string compact_text(const OrderedJson&);
std::string compact_text(const Json&);
std::string pretty_text(const Json&);

enum class DuplicateKeys { Reject, LastWins };

// How deeply arrays and objects may nest in a text that is read: far more than any record
// needs (prompts.json nests three deep), and shallow enough that every walk over a tree
// (copying, comparing, writing) stays well within a thread's stack.
inline constexpr int kMaxJsonNesting = 256;

// How many values (arrays, objects, strings, numbers, booleans and nulls, at any depth) a
// text that is read may hold: far more than any record list needs (20,000 prompts are
// about 500,000), few enough that the tree of a text within the file bound stays a small
// part of the program's memory, however tiny its values are.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 20;

// The values of a tree, counted as the reader counts them.
std::size_t count_values(const Json&);

// The one reader of JSON texts: state files, page calls, provider replies. It reads the
// whole byte range: only white space may surround the value; no byte-order mark may lead
// it; a NUL byte anywhere is malformed (it ends nothing); and arrays and objects nested
// deeper than kMaxJsonNesting, or more than kMaxJsonValues values, are malformed. The text is
// checked in one pass that builds nothing and stops at the first fault, then parsed: time and
// memory grow linearly with it. When memory runs out while the tree is built, the partial tree is
// released (release_tree) and std::bad_alloc goes on to the caller.
Read<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates);

// Reads a text whose value is an array one element at a time, checked as parse_json_text
// checks it: each element's tree goes to `element` as soon as it is complete and is released
// after, so that memory never holds the tree of the whole text. `element` answers what is
// wrong with it, which ends the reading. Answers what is wrong, or nothing.
using ElementReader = std::function<std::optional<std::string>(const Json&)>;
std::optional<std::string> read_json_elements(std::string_view text, DuplicateKeys duplicates,
                                              const ElementReader& element);

// Empties `tree` from its leaves up. The library's own destructor first allocates a list as
// long as the largest array or object, which fails (and ends the program) when memory has
// run out; a tree emptied this way is destroyed without allocating. Recursive: for trees of
// parse_json_text, whose depth is bounded.
void release_tree(Json& tree) noexcept;

// Releases a tree when it goes out of scope, also while an allocation failure unwinds.
class TreeRelease {
 public:
  explicit TreeRelease(Json& tree) : tree_(tree) {}
  ~TreeRelease() { release_tree(tree_); }
  TreeRelease(const TreeRelease&) = delete;
  TreeRelease& operator=(const TreeRelease&) = delete;

 private:
  Json& tree_;
};

// A text quoted as a JSON string for an error message; a long one is cut at a character
// boundary after kExcerptBytes bytes and ends in "…", so that no message carries a whole value.
inline constexpr std::size_t kExcerptBytes = 40;
std::string quoted_excerpt(std::string_view text);

}  // namespace tarnix::state
