#pragma once

// The failure of an AI call. Its text is what the user sees in the pill, what a history
// entry stores and what the provider test shows.

#include <string>

#include "base/result.h"

namespace tarnix::ai {

struct AiError {
  enum class Kind { MissingKey, Request, Api, InvalidResponse, NoSpeech };

  Kind kind;
  std::string text;  // carried by Request and Api

  static AiError missing_key() { return {Kind::MissingKey, {}}; }
  static AiError request(std::string what) { return {Kind::Request, std::move(what)}; }
  static AiError api(std::string formatted) { return {Kind::Api, std::move(formatted)}; }
  static AiError invalid_response() { return {Kind::InvalidResponse, {}}; }
  // A transcript with no words: there is nothing to complete or paste.
  static AiError no_speech() { return {Kind::NoSpeech, {}}; }

  std::string fmt() const {
    switch (kind) {
      case Kind::MissingKey: return "No API key configured";
      case Kind::Request:
      case Kind::Api: return text;
      case Kind::InvalidResponse: return "Invalid response from provider";
      case Kind::NoSpeech: return "No speech detected";
    }
    return text;
  }

  friend bool operator==(const AiError&, const AiError&) = default;
};

// A reply text or the failure.
using AiResult = Result<std::string, AiError>;

}  // namespace tarnix::ai
