# Libraries the platform files of this system call into (included by the top-level CMakeLists.txt).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # X11 displays and windows (RandR monitors, XTest key presses) and D-Bus inhibitors through sd-bus.
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xrandr xtst)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  target_link_libraries(glimmerkin_core PUBLIC PkgConfig::X11LIBS PkgConfig::SYSTEMD)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The desktop's secret store (libsecret) for keys kept for the user.
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_link_libraries(glimmerkin_core PUBLIC PkgConfig::LIBSECRET)
endif()
