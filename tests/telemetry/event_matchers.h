// Comparing telemetry events in tests.
#pragma once

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "telemetry.h"

// Two events are equal when their names match and both lack a value or both hold equal ones. NaN
// counts as equal to NaN, which a plain double comparison would deny.
inline bool operator==(const Event& a, const Event& b) {
  if (a.e != b.e || a.d.has_value() != b.d.has_value()) return false;
  if (!a.d) return true;
  return *a.d == *b.d || (std::isnan(*a.d) && std::isnan(*b.d));
}

inline void PrintTo(const Event& event, std::ostream* out) {
  *out << "{" << event.e;
  if (event.d) *out << ", " << *event.d;
  *out << "}";
}

inline Event named(std::string name) { return Event{std::move(name), std::nullopt}; }
inline Event valued(std::string name, double value) { return Event{std::move(name), value}; }

// Events "<prefix>0", "<prefix>1", ... without values.
inline std::vector<Event> numbered_events(const std::string& prefix, size_t count, size_t first = 0) {
  std::vector<Event> events;
  // The numbers run from first to first + count - 1: ("e", 2, 5) gives e5 and e6.
  for (size_t i = first; i < first + count; ++i) events.push_back(named(prefix + std::to_string(i)));
  return events;
}
