// One message as an event of the Application log.
#include "platform/event_record.h"

EventRecord eventFor(platform::MessageKind kind, const std::string_view* parts, size_t count) {
  EventRecord r{EventType::Information, uint32_t(kind), {}};
  if (kind == platform::MessageKind::Found || kind == platform::MessageKind::NoTasks ||
      kind == platform::MessageKind::MatchSummary || kind == platform::MessageKind::AccessDenied ||
      kind == platform::MessageKind::WriteFailing || kind == platform::MessageKind::StateUnusable ||
      kind == platform::MessageKind::TaskFileRefused || kind == platform::MessageKind::ServiceSettings)
    r.Type = EventType::Warning;
  for (size_t i = 0; i < count; i++) r.Text.append(parts[i]);
  // An event is one record: the line end of the console has no place there.
  while (!r.Text.empty() && r.Text.back() == '\n') r.Text.pop_back();
  return r;
}
