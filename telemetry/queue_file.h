// "telemetry-queue.jsonl": the events left unsent at the end of a run, carried over to the next one.
// One compact JSON object per line, oldest first, every line ended by a line feed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry.h"

inline constexpr const char* kQueueFileName = "telemetry-queue.jsonl";

// One queue line read as an event: an object with "e" (a string) and optionally "d" (a number, or null
// for no value), other keys skipped, no key twice; or an array ["name"], ["name", value] or
// ["name", null]. Surrounding JSON white space is allowed, anything else is not.
std::optional<Event> parse_queue_line(std::string_view line);

// Every valid event of a queue file's content in order; nothing at all when it is not valid UTF-8.
// Lines end at each line feed (a carriage return before it belongs to the line end); invalid lines are
// skipped.
std::vector<Event> parse_queue_text(std::string_view content);

// The line of one event with its line feed: {"e":"name"} or {"e":"name","d":1500.0}.
std::string queue_line(const Event& event);

// Appends the events of the queue file at `path` to `events`; a missing or unreadable file adds nothing.
void load_queue(const std::filesystem::path& path, std::vector<Event>& events);

// Creates or empties the file at `path` and writes one line per event. Nothing is written when the file
// cannot be opened; a line whose write fails is skipped.
void save_queue(const std::filesystem::path& path, const std::vector<Event>& events);
