// The model catalogue, where model files live, and which files the separation worker loads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_handle.h"
#include "result.h"
#include "settings.h"

struct AppState;

// One row of the fixed catalogue.
struct ModelEntry {
  std::string_view variant;
  std::string_view label;
  std::span<const std::string_view> files;  // in load order
  uint64_t sizeMb = 0;                      // all files together, whole MiB
};

namespace model_files {
inline constexpr std::array<std::string_view, 1> kStandard = {"htdemucs_fp16weights.onnx"};
inline constexpr std::array<std::string_view, 4> kFineTuned = {
    "htdemucs_ft_drums_fp16weights.onnx", "htdemucs_ft_bass_fp16weights.onnx", "htdemucs_ft_other_fp16weights.onnx",
    "htdemucs_ft_vocals_fp16weights.onnx"};
inline constexpr std::array<std::string_view, 1> kSixStems = {"htdemucs_6s_fp16weights.onnx"};
}  // namespace model_files

inline constexpr std::array<ModelEntry, 3> MODEL_CATALOGUE = {{
    {"htdemucs", "Standard (4 stems)", model_files::kStandard, 158},
    {"htdemucs_ft", "High quality (4 stems, ~4\u00D7 slower)", model_files::kFineTuned, 630},
    {"htdemucs_6s", "6 stems (+ guitar, piano)", model_files::kSixStems, 131},
}};

// The catalogue row of exactly this variant (same bytes, no folding), if any.
const ModelEntry* find_model(std::string_view variant);
// "unknown model variant: {variant}", the error of every command given a variant the catalogue lacks.
std::string unknown_variant_text(std::string_view variant);

// The local data folder's "models" folder joined with each file name of the row. Builds paths only.
// Errors: "unknown model variant: {variant}", or "unknown path" when the folder cannot be resolved.
Result<std::vector<std::filesystem::path>, std::string> model_paths(const framework::AppHandle& app,
                                                                    std::string_view variant);
// Every file of the variant exists (a folder of that name counts).
bool is_model_installed(const framework::AppHandle& app, std::string_view variant);
std::optional<std::vector<std::filesystem::path>> installed_model_files(const framework::AppHandle& app,
                                                                        std::string_view variant);

struct ResolvedModel {
  std::vector<std::filesystem::path> files;
  bool gpu = true;
  std::string model;
};

// "REZAZ_MODEL" first, then the settings' variant when installed, then the first installed row.
ResolvedModel resolve_model(const framework::AppHandle& app, const Settings& settings);

// Re-resolves from the current settings, records the choice in `engine` and sends the worker a reload.
Result<void, std::string> apply_model(const framework::AppHandle& app, AppState& state);

// One item of "list_models".
struct ModelInfo {
  std::string variant;
  std::string label;
  uint64_t sizeMb = 0;
  bool installed = false;
  bool active = false;
};

// {"variant", "label", "sizeMb", "installed", "active"} in this order.
nlohmann::ordered_json model_info_json(const ModelInfo& info);
nlohmann::ordered_json model_list_json(const std::vector<ModelInfo>& models);

// Commands "list_models" and "set_active_model".
std::vector<ModelInfo> list_models(const framework::AppHandle& app, const AppState& state);
Result<void, std::string> set_active_model(const framework::AppHandle& app, AppState& state,
                                           const std::string& variant);
