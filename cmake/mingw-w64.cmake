# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread works).
# WIN_DEPS_PREFIX is where scripts/build-win-deps installed Qt, SDL2, SDL2_mixer, pixman and json.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(WIN_DEPS_PREFIX "" CACHE PATH "Prefix holding the Windows builds of the third-party libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_DEPS_PREFIX)

# Only the mingw sysroot and the prefix: never the host's /usr headers or libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PKG_CONFIG_EXECUTABLE ${MINGW_TRIPLE}-pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} "${WIN_DEPS_PREFIX}/lib/pkgconfig")

# ctest runs the test executables through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
