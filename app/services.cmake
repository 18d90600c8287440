# The application's services: model download, export, update check and the MCP registration.
add_library(app_services STATIC
  "${CMAKE_CURRENT_LIST_DIR}/http.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/download.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/export.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/update.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/mcp_setup.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/service_commands.cpp"
)
target_include_directories(app_services PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_compile_options(app_services PRIVATE ${REZAZ_WARNINGS})
target_link_libraries(app_services
  PUBLIC app_core base engine telemetry framework_core rezaz_build_config
  PRIVATE CURL::libcurl)
# The command table of app_core holds the service commands; the two static libraries need each other.
target_link_libraries(app_core PUBLIC app_services)
