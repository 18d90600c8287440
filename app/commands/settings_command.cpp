/*
 * Applies a whole settings record in a fixed order: telemetry, file, memory, then model. A failed
 * save returns early, leaving memory and model unchanged.
 */
#include "settings_command.h"

#include "models.h"

Result<void, std::string> set_settings(const framework::AppHandle& app, AppState& state, const Settings& settings) {
  set_enabled(state.telemetry_tx, analytics_enabled(settings));
  if (auto saved = save_settings(app, settings); !saved) return saved;
  const bool gpu_changed = state.current_settings.update([&](Settings& current) {
    const bool changed = current.gpu != settings.gpu;
    current = settings;
    return changed;
  });
  // Runs after update has released its lock, because apply_model locks the same settings again.
  if (gpu_changed) return apply_model(app, state);
  return {};
}
