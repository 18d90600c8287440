/*
 * Fetches the missing files of one model variant with libcurl, each into a part file that takes
 * its final name once it is whole. The command claims the single download slot and spawns a task,
 * which goes through the files in order and drives each transfer in a polling loop. The header and
 * body callbacks of a transfer share one FileTransfer; they end it by leaving a text in `error`
 * and returning a refusing value, while the loop itself ends it on a cancel or on silence. The
 * token is shared between the slot and the task, which is how a cancel command reaches a running
 * transfer.
 */
#include "download.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "files.h"
#include "http.h"
#include "json_form.h"
#include "models.h"
#include "os_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint64_t kMebibyte = 1048576;
// Bounds how long the loop sleeps when the network is quiet, and so how late a cancel or a stall
// is noticed.
constexpr milliseconds kPollInterval{100};

// --- events ------------------------------------------------------------------------------------

void emit_done(framework::AppHandle& app, const std::string& variant) {
  app.emit("model:done", compact_json({{"variant", variant}}));
}

void emit_error(framework::AppHandle& app, const std::string& message, const std::string& variant) {
  app.emit("model:error", compact_json({{"message", message}, {"variant", variant}}));
}

// --- one transfer ------------------------------------------------------------------------------

std::string duration_text(milliseconds duration) {
  // Whole seconds are shown as such: 60000 ms gives "60 s", 1500 ms gives "1500 ms".
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Expects a status that is_error_status accepts, as anything below 500 is called a client error.
std::string status_error_text(long status, const std::string& url) {
  const char* kind = status < 500 ? "HTTP status client error" : "HTTP status server error";
  return "download failed: " + std::string(kind) + " (" + status_text(status) + ") for url (" + url + ")";
}

// Also handed to AnswerHead as its test for ending the transfer, so the header callback and
// refuse_error_status agree on the range.
bool is_error_status(long status) { return status >= 400 && status <= 599; }

// What the callbacks of one file's transfer share. Only the transfer's own thread touches it.
struct FileTransfer {
  FileTransfer(framework::AppHandle& app, const std::string& variant, const DownloadToken& token, CURL* easy)
      : app(app), variant(variant), token(token), easy(easy), head(easy, is_error_status) {}

  // The references and the handle are borrowed and must outlive the transfer; download_file holds
  // the handle's owner.
  framework::AppHandle& app;
  const std::string& variant;
  const DownloadToken& token;
  CURL* easy;
  std::filesystem::path part;
  // `offset` is the size of the part file found before the request, `done_before` the bytes of the
  // variant's earlier files, and `total` the expected size of the whole variant.
  uint64_t offset = 0;
  uint64_t done_before = 0;
  uint64_t total = 0;

  // Opened when the answer is accepted; accept_answer takes an open file as the sign that its work
  // is done.
  UniqueFd part_file;
  // Counts the bytes the file holds, resumed ones included, not just those of this request.
  uint64_t received_file = 0;
  Clock::time_point last_emit;
  // Starts at construction, so connecting and waiting for the first header line count towards the
  // stall timeout too.
  Clock::time_point last_data = Clock::now();
  AnswerHead head;  // ends the transfer at the head of an error status
  std::optional<std::string> error;

  Result<void, std::string> open_part_file() {
    const long status = head.status();
    // Only a 206 continues where the part file ends. A 200 carries the file from its first byte,
    // so appending would corrupt it. With an offset of 1000, a 206 appends and counts from 1000,
    // while a 200 truncates and counts from 0.
    const bool resume = offset > 0 && status == 206;
    auto opened = resume ? open_file(part, O_WRONLY | O_APPEND) : open_file(part, O_WRONLY | O_CREAT | O_TRUNC);
    if (!opened) return fail(std::move(opened).error());
    part_file = std::move(opened).value();
    received_file = resume ? offset : 0;
    // The first progress event therefore comes no sooner than one interval after the file is
    // opened.
    last_emit = Clock::now();
    return {};
  }

  // Sets `error` when the answer's status is one of 400 to 599.
  bool refuse_error_status(long status) {
    if (!is_error_status(status)) return false;
    char* url = nullptr;
    // After redirects this is the address that gave the answer, which may differ from the one
    // requested. The string belongs to the handle, and the error text takes a copy.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    error = status_error_text(status, url ? url : "");
    return true;
  }

  // Accepts the answer once, at its first piece of body (or at its end when it has none): the status is
  // final by then, so an error status is refused and the part file opened only here. False ends the
  // transfer with `error` set.
  bool accept_answer() {
    if (part_file.is_open()) return true;
    if (refuse_error_status(head.status())) return false;
    if (auto opened = open_part_file(); !opened) {
      error = std::move(opened).error();
      return false;
    }
    return true;
  }

  // One piece of the body; false ends the transfer with `error` set.
  bool take_piece(std::string_view piece) {
    last_data = Clock::now();
    if (!accept_answer()) return false;
    if (!piece.empty()) {
      // Looked at before the write, so a piece that arrives after the cancel is not added to the
      // part file.
      if (token.cancelled.load()) {
        error = "download cancelled";
        return false;
      }
      if (auto written = write_all(part_file.get(), piece); !written) {
        error = std::move(written).error();
        return false;
      }
      received_file += piece.size();
    }
    const auto now = Clock::now();
    // Limits events to one per interval: with 200 ms, pieces 50, 150 and 210 ms after the last
    // event cause a single new one, at 210.
    if (std::chrono::duration_cast<milliseconds>(now - last_emit) >= DOWNLOAD_PROGRESS_INTERVAL) {
      emit_model_progress(app, {variant, done_before + received_file, total});
      last_emit = now;
    }
    return true;
  }

  // An error status ends the transfer as soon as its head is complete, whatever the body would do;
  // false ends it with `error` set.
  bool take_header_line(std::string_view line) {
    // Header lines count as signs of life as well, including those of redirect answers.
    last_data = Clock::now();
    if (head.take_line(line)) return true;
    refuse_error_status(head.status());
    return false;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<FileTransfer*>(user);
  const size_t length = size * count;
  // A distinct error value is needed because the length may be 0, and returning 0 for an empty
  // piece would mean success.
  return transfer.take_piece(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  const size_t length = size * count;
  // A header line has at least its line ending, so 0 differs from the length and makes libcurl
  // abort the transfer.
  return static_cast<FileTransfer*>(user)->take_header_line(std::string_view(data, length)) ? length : 0;
}

// Why the loop gave up by itself; None means that libcurl finished or failed.
enum class Stop { None, Cancelled, Stalled };

// `code` stays CURLE_OK when the loop stops the transfer itself, so a caller must look at `stop`
// as well before taking it for a success.
struct TransferEnd {
  CURLcode code = CURLE_OK;
  Stop stop = Stop::None;
};

// Drives the transfer to its end, looking at the cancel flag and the time since the last data at least
// every `kPollInterval`, so that neither waits for the server.
TransferEnd run_transfer(FileTransfer& transfer, milliseconds stall_timeout) {
  CurlMulti multi(curl_multi_init());
  if (!multi) return {CURLE_OUT_OF_MEMORY, Stop::None};
  curl_multi_add_handle(multi.get(), transfer.easy);
  TransferEnd end;
  for (;;) {
    int running = 0;
    // A failure of the multi handle has no CURLcode of its own, so it is reported as lack of
    // memory.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      end.code = CURLE_OUT_OF_MEMORY;
      break;
    }
    // With one handle added, no running transfer means this one has ended; its result comes only
    // through the message queue. This is tested before the cancel flag, so a transfer that
    // completes in the same round counts as complete.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) end.code = message->data.result;
      break;
    }
    if (transfer.token.cancelled.load()) {
      end.stop = Stop::Cancelled;
      break;
    }
    // With a timeout of 60 s and the last data 10 s after the start, the first check from 70 s on
    // stops the transfer.
    if (Clock::now() - transfer.last_data >= stall_timeout) {
      end.stop = Stop::Stalled;
      break;
    }
    // Returns early when the connection has something to do, so the interval does not slow down a
    // busy transfer.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
  }
  // The loop leaves with break, not return, so that the handle is detached on each way out, before
  // the multi handle is cleaned up.
  curl_multi_remove_handle(multi.get(), transfer.easy);
  return end;
}

// The error of a transfer that did not end with a complete body.
std::string transfer_error_text(const FileTransfer& transfer, const TransferEnd& end, const std::string& url,
                                const char* detail, milliseconds stall_timeout) {
  // A text left by a callback comes first: libcurl's code would only say that the callback refused
  // the data.
  if (transfer.error) return *transfer.error;
  if (end.stop == Stop::Cancelled) return "download cancelled";
  if (end.stop == Stop::Stalled) {
    // A stall after the server's answer is an interrupted download; one before it means the
    // request got no answer.
    if (transfer.head.answered()) return "download interrupted: no data received for " + duration_text(stall_timeout);
    return "download failed: error sending request for url (" + url + "): no answer within " +
           duration_text(stall_timeout);
  }
  if (transfer.head.answered()) {
    // The flag may have been raised after the loop last looked at it; the user's cancel then
    // explains the end better than a broken body.
    if (transfer.token.cancelled.load()) return "download cancelled";
    return "download interrupted: error decoding response body";
  }
  return "download failed: " + request_failure_text(transfer.easy, end.code, detail, url);
}

}  // namespace

std::string serialize_model_progress(const ModelProgress& progress) {
  return compact_json({{"variant", progress.variant}, {"received", progress.received}, {"total", progress.total}});
}

void emit_model_progress(framework::AppHandle& app, const ModelProgress& progress) {
  app.emit("model:progress", serialize_model_progress(progress));
}

// replace_extension adds the leading dot itself and swaps only the last extension, so "a.b.onnx"
// gives "a.b.onnx.part". Any other ending would be lost: "x.bin" gives "x.onnx.part".
std::filesystem::path part_path(const std::filesystem::path& final_path) {
  auto part = final_path;
  part.replace_extension("onnx.part");
  return part;
}

Result<void, std::string> download_model(framework::AppHandle& app, AppState& state, const std::string& variant,
                                         DownloadOptions options) {
  // Checked before the slot is claimed, so an unknown variant leaves it free.
  if (find_model(variant) == nullptr) return fail(unknown_variant_text(variant));
  auto token = std::make_shared<DownloadToken>();
  // Testing and claiming the slot happen within one update call, leaving no step between them
  // where another command could claim it.
  const bool started = state.download_slot.update([&](std::shared_ptr<DownloadToken>& slot) {
    if (slot) return false;
    slot = token;
    return true;
  });
  if (!started) return fail(std::string("a download is already in progress"));
  record_event(state.telemetry_tx, "model_download");
  // The slot already holds its own share of the token, so this one can be moved. The variant is
  // copied because the caller's string may be gone when the task runs; `app` is captured by
  // reference and must outlive the task.
  app.spawn([&app, variant, token = std::move(token), options = std::move(options)] {
    download_model_task(app, variant, token, options);
  });
  return {};
}

// Raises the flag and leaves the slot occupied: the task empties it once the transfer has ended,
// and until then a new download is refused.
void cancel_download(AppState& state) {
  state.download_slot.update([](std::shared_ptr<DownloadToken>& slot) {
    if (slot) slot->cancelled.store(true);
  });
}

void download_model_task(framework::AppHandle& app, const std::string& variant,
                         std::shared_ptr<DownloadToken> token, const DownloadOptions& options) {
  auto outcome = download_variant(app, variant, *token, options);
  // Emptied before the outcome is sent, on success and failure alike, so that a listener who
  // starts the next download at once is not refused.
  if (auto state = app.try_state<AppState>()) state->download_slot.set(nullptr);
  if (outcome)
    emit_done(app, variant);
  else
    emit_error(app, outcome.error(), variant);
}

Result<void, std::string> download_variant(framework::AppHandle& app, const std::string& variant,
                                           const DownloadToken& token, const DownloadOptions& options) {
  const ModelEntry* entry = find_model(variant);
  if (entry == nullptr) return fail(unknown_variant_text(variant));
  auto paths = model_paths(app, variant);
  if (!paths) return fail(std::move(paths).error());

  std::error_code error;
  // A folder that exists already is no error. The call relies on the variant having at least one
  // path.
  std::filesystem::create_directories(paths->front().parent_path(), error);
  if (error) return fail(os_error_text(error));

  // The expected size comes from the catalogue, not from the server: a sizeMb of 50 gives 52428800
  // bytes.
  const uint64_t total = entry->sizeMb * kMebibyte;
  uint64_t done_before = 0;
  for (size_t i = 0; i < entry->files.size(); ++i) {
    const auto& final_path = paths.value()[i];
    std::error_code status_error;
    // A file under its final name is taken as whole, since download_file renames only after a
    // complete transfer. Its size feeds the progress figures; if it cannot be read, 0 is counted
    // and the download goes on.
    if (std::filesystem::exists(final_path, status_error)) {
      std::error_code size_error;
      const auto size = std::filesystem::file_size(final_path, size_error);
      done_before += size_error ? 0 : size;
      continue;
    }
    auto received =
        download_file(app, variant, std::string(entry->files[i]), final_path, done_before, total, token, options);
    // The first failure ends the variant. Files already finished keep their final names and are
    // skipped by the next attempt.
    if (!received) return fail(std::move(received).error());
    done_before += received.value();
  }
  // The real sizes need not add up to the catalogue's figure, so the closing event reports the
  // total as received.
  emit_model_progress(app, {variant, total, total});
  return {};
}

Result<uint64_t, std::string> download_file(framework::AppHandle& app, const std::string& variant,
                                            const std::string& file_name,
                                            const std::filesystem::path& final_path, uint64_t done_before,
                                            uint64_t total, const DownloadToken& token,
                                            const DownloadOptions& options) {
  const std::string url = options.base_url + "/" + file_name;
  auto request = make_get_request(url);
  if (!request) return fail("download failed: " + request.error());
  CurlEasy easy = std::move(request).value();

  FileTransfer transfer(app, variant, token, easy.get());
  transfer.part = part_path(final_path);
  std::error_code size_error;
  const auto part_size = std::filesystem::file_size(transfer.part, size_error);
  // Without a part file the size query fails and the download starts from the first byte.
  transfer.offset = size_error ? 0 : part_size;
  transfer.done_before = done_before;
  transfer.total = total;

  CurlHeaders headers;
  if (transfer.offset > 0) {
    // An open range asks for everything from the offset on: a part file of 1000 bytes gives
    // "bytes=1000-", whose first byte is the one after those on disk.
    const std::string range = "Range: bytes=" + std::to_string(transfer.offset) + "-";
    headers.reset(curl_slist_append(nullptr, range.c_str()));
    // libcurl keeps the pointer and does not copy the list, so `headers` must live until the
    // transfer is over.
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  }
  // Zeroed, so that it reads as an empty text when libcurl fails without writing a description.
  std::array<char, CURL_ERROR_SIZE> detail{};
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, detail.data());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);

  const TransferEnd end = run_transfer(transfer, options.stall_timeout);
  if (end.stop != Stop::None || end.code != CURLE_OK || transfer.error)
    return fail(transfer_error_text(transfer, end, url, detail.data(), options.stall_timeout));

  // A complete answer. One without any body never reached the body callback.
  if (!transfer.accept_answer()) return fail(*transfer.error);
  // The final name promises a whole file, also after a crash: the data reaches the disk first.
  if (auto synced = sync_to_disk(transfer.part_file.get()); !synced) return fail(std::move(synced).error());
  // Closed before the rename, so that an error reported only on closing still keeps the file from
  // getting its final name.
  if (auto closed = transfer.part_file.close(); !closed) return fail(std::move(closed).error());
  std::error_code move_error;
  // Both names lie in the same folder, so this is a plain rename and copies no data. The failures
  // before it leave the part file in place, where the next attempt finds it.
  std::filesystem::rename(transfer.part, final_path, move_error);
  if (move_error) return fail(os_error_text(move_error));
  // Includes the resumed bytes, so the caller can add it to `done_before` as the size of the file.
  return transfer.received_file;
}
