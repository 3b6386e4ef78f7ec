# The sources of reminder_core, relative to src/: the library itself and the fuzz targets
# (fuzz/CMakeLists.txt, which builds them with the fuzzer's instrumentation) share this list.
set(reminder_core_sources
  app/app_dirs.cpp
  app/platform.cpp
  app/files.cpp
  app/settings_json.cpp
  reminder/interval.cpp
  reminder/timed_wait.cpp
  ui/icon_file.cpp
  ui/tray_image.cpp
)
