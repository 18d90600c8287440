# The executable build/rezaz: the framework's window, the command table over core and services, the
# start-up code, and the page compiled in.
rezaz_embed_files(rezaz_page_files NAMESPACE rezaz_page DEPENDS rezaz_page FILES
  "index.html=${REZAZ_PAGE_DIR}/index.html"
  "index.js=${REZAZ_PAGE_DIR}/index.js"
  "index.css=${REZAZ_PAGE_DIR}/index.css")

add_library(app_startup STATIC "${CMAKE_CURRENT_LIST_DIR}/startup.cpp")
target_include_directories(app_startup PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_compile_options(app_startup PRIVATE ${REZAZ_WARNINGS})
target_link_libraries(app_startup PUBLIC app_core framework_core rezaz_build_config)

add_executable(rezaz "${CMAKE_CURRENT_LIST_DIR}/main.cpp")
set_target_properties(rezaz PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
target_compile_options(rezaz PRIVATE ${REZAZ_WARNINGS})
target_link_libraries(rezaz PRIVATE app_startup app_commands framework_gtk rezaz_page_files)
