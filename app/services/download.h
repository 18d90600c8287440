// Model download: all files of one catalogue variant from the model server into the models folder, one
// after another, resuming part files left by an earlier attempt, with progress events and a cancel.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app_handle.h"
#include "build_config.h"
#include "result.h"
#include "state.h"

inline constexpr std::chrono::milliseconds DOWNLOAD_PROGRESS_INTERVAL{200};

// Where downloads come from and how long a silent server is waited for. The program uses the defaults;
// tests point them at a loopback server and shorten the wait.
struct DownloadOptions {
  std::string base_url = build_config::kModelBaseUrl;
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
};

// Payload of "model:progress": bytes of the whole variant so far and expected.
struct ModelProgress {
  std::string variant;
  uint64_t received = 0;
  uint64_t total = 0;
};

std::string serialize_model_progress(const ModelProgress& progress);
void emit_model_progress(framework::AppHandle& app, const ModelProgress& progress);

// Command "download_model": starts the download task and returns at once; the outcome arrives as
// "model:done" or "model:error".
Result<void, std::string> download_model(framework::AppHandle& app, AppState& state, const std::string& variant,
                                         DownloadOptions options = {});

// Command "cancel_download": raises the running download's cancel flag, if there is one.
void cancel_download(AppState& state);

// The body of the task: downloads, empties the download slot, then emits the outcome.
void download_model_task(framework::AppHandle& app, const std::string& variant,
                         std::shared_ptr<DownloadToken> token, const DownloadOptions& options);

// Every missing file of the variant, in catalogue order, then the closing progress event.
Result<void, std::string> download_variant(framework::AppHandle& app, const std::string& variant,
                                           const DownloadToken& token, const DownloadOptions& options);

// One missing file; the result is the number of bytes it holds.
Result<uint64_t, std::string> download_file(framework::AppHandle& app, const std::string& variant,
                                            const std::string& file_name,
                                            const std::filesystem::path& final_path, uint64_t done_before,
                                            uint64_t total, const DownloadToken& token,
                                            const DownloadOptions& options);

// "x.onnx" -> "x.onnx.part": where a file grows until it is complete.
std::filesystem::path part_path(const std::filesystem::path& final_path);
