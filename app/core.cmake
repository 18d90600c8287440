# The application core: shared state, the command table, settings, the separation worker and the model
# catalogue. No GTK here: everything runs in tests behind the framework's narrow handle.
add_library(app_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stems.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stems_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stems_job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stems_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch_inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
)
target_include_directories(app_core PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_compile_options(app_core PRIVATE ${REZAZ_WARNINGS})
target_link_libraries(app_core PUBLIC base engine telemetry framework_core rezaz_build_config)
