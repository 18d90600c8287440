cmake_minimum_required(VERSION 3.25)
# The layout rules on made-up graphs and folders: each case names its nodes as "name:folder:link,link"
# and the text a broken rule must report, or nothing when the graph keeps the rules.
include("${LAYOUT_RULES}")

set(failures 0)
function(expect_graph name expected)
  set(nodes "")
  foreach(spec IN LISTS ARGN)
    string(REPLACE ":" ";" parts "${spec}")
    list(GET parts 0 node)
    list(GET parts 1 folder)
    list(LENGTH parts count)
    set(links "")
    if(count GREATER 2)
      list(GET parts 2 joined)
      string(REPLACE "," ";" links "${joined}")
    endif()
    set(REZAZ_LAYOUT_FOLDER_${node} ${folder})
    set(REZAZ_LAYOUT_LINKS_${node} ${links})
    list(APPEND nodes ${node})
  endforeach()
  rezaz_layout_graph_violations(found ${nodes})
  list(JOIN found " | " text)
  if(expected STREQUAL "")
    if(NOT text STREQUAL "")
      message(SEND_ERROR "${name}: expected no violation, got: ${text}")
    endif()
  elseif(NOT text MATCHES "${expected}")
    message(SEND_ERROR "${name}: expected a violation matching '${expected}', got: '${text}'")
  endif()
endfunction()

expect_graph("the program's own layout" ""
  base:base engine:engine:base telemetry:telemetry:base framework_core:framework:base
  framework_gtk:framework:framework_core app_core:app:base,engine,telemetry,framework_core
  app_services:app:app_core app_commands:app:app_core,app_services app_startup:app:app_core,framework_core)
expect_graph("the engine links telemetry" "engine \\(engine\\) links telemetry \\(telemetry\\)"
  base:base engine:engine:base,telemetry telemetry:telemetry:base)
expect_graph("the framework links the engine" "framework_core \\(framework\\) links engine"
  base:base engine:engine:base framework_core:framework:base,engine)
expect_graph("telemetry links an app library" "telemetry \\(telemetry\\) links app_core"
  base:base telemetry:telemetry:base,app_core app_core:app:base)
expect_graph("base links the engine" "base \\(base\\) links engine"
  base:base:engine engine:engine:base)
expect_graph("two app libraries need each other" "cycle: app_core, app_services"
  base:base app_core:app:base,app_services app_services:app:app_core app_commands:app:app_core,app_services)
expect_graph("a cycle of three" "cycle: a, b, c"
  a:app:b b:app:c c:app:a d:app:a)
expect_graph("a library linking itself" "cycle: a"
  a:app:a)

# The include scan: a toolkit header anywhere in app/ but ui/ is reported, quoted includes too.
set(folder "${SCRATCH}/layout_app")
file(REMOVE_RECURSE "${folder}")
file(WRITE "${folder}/startup.cpp" "#include <string>\n#include \"settings.h\"\n")
file(WRITE "${folder}/core/state.h" "#pragma once\n#include <nlohmann/json.hpp>\n")
file(WRITE "${folder}/ui/node_modules/x/y.h" "#include <gtk/gtk.h>\n")
rezaz_layout_toolkit_includes(found "${folder}")
if(found)
  message(SEND_ERROR "clean app folder: expected nothing, got: ${found}")
endif()
foreach(header "<gtk/gtk.h>" "<webkit2/webkit2.h>" "<libsoup/soup.h>" "\"gdk/gdkx.h\"" "<jsc/jsc.h>")
  file(WRITE "${folder}/services/window.cpp" "// a file\n  #  include ${header}\n")
  rezaz_layout_toolkit_includes(found "${folder}")
  if(NOT found MATCHES "services/window.cpp")
    message(SEND_ERROR "include ${header}: not reported (got '${found}')")
  endif()
endforeach()
file(REMOVE_RECURSE "${folder}")
