// What a Windows service makes of one of the program's messages: the event's
// type, its ID and its text. Plain data, so the rule is tested on every
// system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// The event types of the Application log (EVENTLOG_*_TYPE).
enum class EventType : uint16_t { Error = 1, Warning = 2, Information = 4 };

struct EventRecord {
  EventType Type;
  uint32_t Id;       // the kind's number; the exe's message table names it
  std::string Text;  // the message as the console shows it, without its line end
};

// A match, a count of left-out matches, a service without a task, a task
// that may not read its path, an unusable state.dat, a refused task file and
// a missing service setting are warnings, anything else information.
EventRecord eventFor(platform::MessageKind kind, const std::string_view* parts, size_t count);
