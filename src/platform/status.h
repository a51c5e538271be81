// A failure as a value: what failed and why, or nothing. Handed up by the
// writes whose failures the service modes must say (the record files, the
// state file) and by the reads that used to end as "no data".
#pragma once

#include <string>
#include <utility>

struct [[nodiscard]] Status {
  // What failed and why, as a person reads it ("No space left on device");
  // "" when nothing did.
  std::string Error;
  bool ok() const { return Error.empty(); }
  bool operator==(const Status&) const = default;
};

inline Status okStatus() { return {}; }
// A failure with its reason; an empty reason still counts as a failure.
inline Status failedStatus(std::string why) { return {why.empty() ? std::string("failed") : std::move(why)}; }
