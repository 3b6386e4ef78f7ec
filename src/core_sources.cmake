# The sources of reminder_core, relative to src/: the widget-free core and the system calls it stands
# on. The library itself and the fuzz targets (fuzz/CMakeLists.txt, which builds them with the
# fuzzer's instrumentation) share this list.
set(reminder_core_sources
  core/app_dirs.cpp
  core/settings_json.cpp
  core/interval.cpp
  core/timed_wait.cpp
  core/icon_file.cpp
  core/tray_image.cpp
  system/files.cpp
)
# What differs between Windows and Linux (system/platform.h), one file for each.
if(WIN32)
  list(APPEND reminder_core_sources system/platform_windows.cpp)
else()
  list(APPEND reminder_core_sources system/platform_linux.cpp)
endif()
