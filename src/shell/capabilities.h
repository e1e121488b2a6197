#pragma once

// Which of the shell's own page-side operations a page may call. The shell carries the
// catalogue of its operation groups with their default sets; an application grants
// permissions from it, and the grant resolves to the set of allowed operations that the
// bridge checks on every call of a shell operation. The application's own commands are
// not governed by it.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarnix::shell {

// One group of operations ("window", "clipboard", ...); operations are named
// "<group>.<operation>" ("window.close").
struct OperationGroup {
  std::string name;
  std::vector<std::string> operations;
  std::vector<std::string> default_set;
};

// Every group the shell offers.
const std::vector<OperationGroup>& operation_catalogue();

struct UrlScope {
  std::vector<std::string> allow;  // glob patterns, '*' matching any run of characters
  std::vector<std::string> deny;
};

// What an application grants: to windows whose label matches one of the patterns, the
// permissions "<group>:default" (the group's default set) or "<group>:allow-<operation>"
// (dashes for underscores).
struct Grant {
  std::vector<std::string> windows;
  bool remote_origins = false;
  std::vector<std::string> permissions;
  UrlScope opener_scope;
};

class CapabilityList {
 public:
  CapabilityList() = default;
  CapabilityList(std::vector<std::string> windows, bool remote_origins,
                 std::set<std::string> operations, UrlScope opener_scope);

  // Whether a page in window `label` may call `operation`; `our_origin` tells whether the
  // page is of the application's own origin.
  bool allows(std::string_view label, bool our_origin, std::string_view operation) const;
  const std::set<std::string>& operations() const { return operations_; }
  const UrlScope& opener_scope() const { return opener_scope_; }
  bool opener_allows(std::string_view url) const;

 private:
  std::vector<std::string> windows_;
  bool remote_origins_ = false;
  std::set<std::string> operations_;
  UrlScope opener_scope_;
};

// Resolves a grant against the catalogue; an unknown group or operation is an error.
Result<CapabilityList, std::string> resolve_grant(const Grant& grant);

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tarnix::shell
