/*
 * Decides which model files the separation worker loads and tells it to load them. resolve_model
 * tries its sources in order of priority and yields files, a display name and the GPU choice;
 * apply_model publishes that in the shared engine state and sends the reload. Commands that change
 * the choice must update current_settings before calling apply_model, which reads it from there.
 * Whether a model is installed is checked on disk at each request, not cached.
 */
#include "models.h"

#include <sys/stat.h>

#include <cstdlib>

#include "json_form.h"
#include "state.h"
#include "text.h"

namespace {

constexpr const char* kModelOverride = "REZAZ_MODEL";
constexpr std::string_view kOverrideWithoutName = "env override";

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so a dangling link counts as missing, as does a path that cannot be
  // examined.
  return ::stat(path.c_str(), &info) == 0;
}

// The override's name: its last real component, or nothing for an empty value, the root or "..".
std::optional<std::string> override_name(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> last;
  for (const auto& component : path) {
    // A trailing slash yields an empty last component, so "/opt/net/" gives "net", just as
    // "/opt/net" does.
    if (component.empty() || component == ".") continue;
    last = component;
  }
  if (!last || *last == ".." || *last == path.root_directory()) return std::nullopt;
  return path_text(*last);
}

std::optional<ResolvedModel> resolve_override(bool gpu) {
  const char* value = std::getenv(kModelOverride);
  // Null means unset. A variable set to an empty value still wins over the settings and gets the
  // fallback name.
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  auto name = override_name(path);
  // The path is taken without an existence check, unlike catalogue files, and replaces the whole
  // file list with one entry.
  return ResolvedModel{{path}, gpu, name ? *name : std::string(kOverrideWithoutName)};
}

std::optional<ResolvedModel> resolve_installed(const framework::AppHandle& app, std::string_view variant, bool gpu) {
  auto files = installed_model_files(app, variant);
  if (!files) return std::nullopt;
  return ResolvedModel{std::move(*files), gpu, std::string(variant)};
}

}  // namespace

const ModelEntry* find_model(std::string_view variant) {
  for (const auto& entry : MODEL_CATALOGUE)
    if (entry.variant == variant) return &entry;
  return nullptr;
}

std::string unknown_variant_text(std::string_view variant) {
  return "unknown model variant: " + std::string(variant);
}

Result<std::vector<std::filesystem::path>, std::string> model_paths(const framework::AppHandle& app,
                                                                    std::string_view variant) {
  const ModelEntry* entry = find_model(variant);
  if (entry == nullptr) return fail(unknown_variant_text(variant));
  auto data_dir = app.app_local_data_dir();
  if (!data_dir) return fail(std::string(framework::kUnknownPath));
  std::vector<std::filesystem::path> paths;
  // Keeps the row's file order, which is the load order.
  for (std::string_view file : entry->files) paths.push_back(*data_dir / "models" / file);
  return paths;
}

std::optional<std::vector<std::filesystem::path>> installed_model_files(const framework::AppHandle& app,
                                                                        std::string_view variant) {
  auto paths = model_paths(app, variant);
  // An unknown variant or an unresolved data folder counts as not installed here; the error text
  // is dropped.
  if (!paths) return std::nullopt;
  for (const auto& path : paths.value())
    if (!path_exists(path)) return std::nullopt;
  return std::move(paths).value();
}

bool is_model_installed(const framework::AppHandle& app, std::string_view variant) {
  return installed_model_files(app, variant).has_value();
}

ResolvedModel resolve_model(const framework::AppHandle& app, const Settings& settings) {
  // An absent optional compares unequal to "off", so no setting means GPU on, as does any other
  // text.
  const bool gpu = settings.gpu != "off";
  if (auto chosen = resolve_override(gpu)) return std::move(*chosen);
  if (settings.modelVariant)
    if (auto chosen = resolve_installed(app, *settings.modelVariant, gpu)) return std::move(*chosen);
  // Fallback in catalogue order. With "htdemucs_6s" chosen but missing and only the four
  // "htdemucs_ft" files present, the second row is used.
  for (const auto& entry : MODEL_CATALOGUE)
    if (auto chosen = resolve_installed(app, entry.variant, gpu)) return std::move(*chosen);
  // With nothing installed, the file list and name are empty, and apply_model still sends that as
  // a reload.
  return ResolvedModel{{}, gpu, ""};
}

Result<void, std::string> apply_model(const framework::AppHandle& app, AppState& state) {
  // Works on a copy, so the settings lock is not held during the disk checks and the send.
  const Settings settings = state.current_settings.get();
  ResolvedModel resolved = resolve_model(app, settings);
  // Recorded before the send, so it shows the model asked for, not one the worker has finished
  // loading.
  state.engine.set(EngineInfo{resolved.model, resolved.gpu});
  if (!state.worker_tx.send(WorkerMessage{WorkerMessage::Reload{std::move(resolved.files), resolved.gpu}}))
    return fail(std::string(kWorkerNotRunning));
  return {};
}

nlohmann::ordered_json model_info_json(const ModelInfo& info) {
  nlohmann::ordered_json json;
  json["variant"] = info.variant;
  json["label"] = info.label;
  json["sizeMb"] = info.sizeMb;
  json["installed"] = info.installed;
  json["active"] = info.active;
  return json;
}

nlohmann::ordered_json model_list_json(const std::vector<ModelInfo>& models) {
  return json_array(models, model_info_json);
}

std::vector<ModelInfo> list_models(const framework::AppHandle& app, const AppState& state) {
  // This is the resolved name. Under an override such as "/opt/net.onnx" it is "net.onnx", which
  // matches no row, so none is shown as active.
  const std::string active = state.engine.get().model;
  std::vector<ModelInfo> models;
  for (const auto& entry : MODEL_CATALOGUE) {
    models.push_back(ModelInfo{std::string(entry.variant), std::string(entry.label), entry.sizeMb,
                               is_model_installed(app, entry.variant), active == entry.variant});
  }
  return models;
}

Result<void, std::string> set_active_model(const framework::AppHandle& app, AppState& state,
                                           const std::string& variant) {
  if (find_model(variant) == nullptr) return fail(unknown_variant_text(variant));
  if (!is_model_installed(app, variant)) return fail(std::string("that model is not downloaded yet"));
  // Starts from the file so that its other members are written back along with the new variant.
  Settings saved = load_settings(app);
  saved.modelVariant = variant;
  if (auto written = save_settings(app, saved); !written) return written;
  // Changes one member under the lock; the GPU and analytics choices in memory stay as they are.
  state.current_settings.update([&](Settings& current) { current.modelVariant = variant; });
  // Reloads even if the variant was already chosen. An override still takes priority over the
  // variant just saved.
  return apply_model(app, state);
}
