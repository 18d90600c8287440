/*
 * Turns events into queue lines and back. When loading, parse_queue_text cuts the content into
 * lines and parse_queue_line runs each through nlohmann's SAX parser, whose callbacks in
 * EventLineReader pick out the name and the value without building a document. When saving, the
 * lines go to a ReplacingFile, which is committed after the last one.
 */
#include "queue_file.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "file_read.h"
#include "json_form.h"
#include "number_form.h"
#include "outside_json.h"
#include "replacing_file.h"
#include "text.h"

namespace {

using json = nlohmann::json;

constexpr std::string_view kEventKeys[] = {"e", "d"};

// Reads one queue line as an event while the JSON parser walks it; answering false stops the parse and
// makes the line invalid.
class EventLineReader {
 public:
  // `complete_` becomes true only when the outermost container closes with a name present, so
  // `*name_` holds a value here.
  std::optional<Event> event() const {
    if (!complete_) return std::nullopt;
    return Event{*name_, value_};
  }

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool) { return scalar(Kind::Other); }
  bool number_integer(json::number_integer_t n) { return number(static_cast<double>(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return number(static_cast<double>(n)); }
  bool number_float(json::number_float_t n, const json::string_t&) { return number(n); }
  bool string(json::string_t& text) { return scalar(Kind::String, 0, &text); }
  bool binary(json::binary_t&) { return scalar(Kind::Other); }

  bool start_object(std::size_t) { return open(Form::Object); }
  bool start_array(std::size_t) { return open(Form::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    // Only keys of the outer object count. In {"e":"a","x":{"e":1}} the inner "e" is passed over,
    // and `key_` stays "x" until the next outer key.
    if (depth_ != 1) return true;
    if (!keys_.note(name)) return false;  // a key given twice
    key_ = name;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Form { None, Object, Array };
  enum class Kind { Null, Number, String, Other };

  // Integers arrive already converted to double, so one above 2^53 may have been rounded.
  bool number(double n) {
    if (!std::isfinite(n)) return false;  // beyond the range of a double, such as 1e400
    return scalar(Kind::Number, n);
  }

  // A value at the current depth; containers count as Kind::Other.
  bool scalar(Kind kind, double number = 0, const std::string* text = nullptr) {
    // Depth 0 means that no container is open yet, so a bare value such as 5 or "a" is refused.
    if (depth_ == 0) return false;  // the line must hold an object or an array
    if (depth_ > 1) return true;    // inside a value that is skipped
    if (form_ == Form::Object) {
      if (key_ == "e") {
        if (kind != Kind::String) return false;
        name_ = *text;
      } else if (key_ == "d") {
        if (kind == Kind::Number)
          value_ = number;
        else if (kind == Kind::Null)
          value_.reset();
        else
          return false;
      }
      return true;
    }
    // In an array the position decides: a string first, then a number or null. ["a",null] passes,
    // while ["a",1,2] fails at index 2 and [1] at index 0.
    const size_t index = elements_++;
    if (index == 0 && kind == Kind::String) {
      name_ = *text;
      return true;
    }
    if (index == 1 && kind == Kind::Number) {
      value_ = number;
      return true;
    }
    return index == 1 && kind == Kind::Null;
  }

  // A nested container is first judged as a value at the depth around it, so the test must come
  // before `depth_` grows. {"d":[]} fails there, while {"x":[1]} passes and its content is
  // skipped.
  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (!scalar(Kind::Other)) {
      return false;
    }
    ++depth_;
    return true;
  }

  // Closing an inner container only lowers the depth. The outermost one decides: {} and {"d":1}
  // fail for want of a name, while ["a"] is an event without a value.
  bool close() {
    if (--depth_ > 0) return true;
    complete_ = name_.has_value();
    return complete_;
  }

  // The form of the outermost container only; nested ones leave it unchanged.
  Form form_ = Form::None;
  int depth_ = 0;
  RepeatedKeys keys_;
  std::string key_;
  size_t elements_ = 0;
  std::optional<std::string> name_;
  std::optional<double> value_;
  bool complete_ = false;
};

}  // namespace

std::optional<Event> parse_queue_line(std::string_view line) {
  // nlohmann's parser would skip a leading byte order mark, so the line has to be refused before
  // it gets there.
  if (begins_with_byte_order_mark(line)) return std::nullopt;
  // Keys other than "e" and "d" are skipped whatever number they hold. The reader builds nothing, so a
  // line of any depth costs no stack.
  const std::string text = without_unread_overflows(line, kEventKeys);
  EventLineReader reader;
  bool parsed = false;
  try {
    // The last argument asks for strict parsing: text left over after the first JSON value makes
    // the line invalid.
    parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  return reader.event();
}

std::vector<Event> parse_queue_text(std::string_view content) {
  std::vector<Event> events;
  if (!is_valid_utf8(content)) return events;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A last line without a line feed is taken whole. A carriage return at its end stays, which
    // does no harm because JSON counts it as white space.
    if (end == std::string_view::npos) {
      content = {};
    } else {
      content.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (auto event = parse_queue_line(line)) events.push_back(std::move(*event));
  }
  return events;
}

std::string queue_line(const Event& event) {
  std::string line = "{\"e\":" + json_string(event.e);
  // An event without a value gets no "d" at all. An infinite or NaN value is written as null,
  // which parse_queue_line reads back as no value.
  if (event.d) line += ",\"d\":" + json_number(*event.d);
  line += "}\n";
  return line;
}

void load_queue(const std::filesystem::path& path, std::vector<Event>& events) {
  const auto content = read_regular_file(path);
  if (!content) return;
  for (Event& event : parse_queue_text(content.value())) events.push_back(std::move(event));
}

void save_queue(const std::filesystem::path& path, const std::vector<Event>& events) {
  auto file = ReplacingFile::open(path);
  if (!file) return;
  for (const Event& event : events) (void)write_all(file->fd(), queue_line(event));
  (void)file->commit();
}
