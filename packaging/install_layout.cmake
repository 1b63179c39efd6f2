# Run by `cmake --install` before any file is installed: which layout the install prefix
# asks for, where that layout puts the desktop's files, and which of its folders do not exist
# yet (the uninstall removes those again when they are empty).
#
# Sets nuvarel_layout (system, package, user or prefix), nuvarel_data_dir (the menu entry
# goes to its applications/, the icon to its icons/), nuvarel_autostart_dir and
# nuvarel_new_dirs. Paths are as installed, without DESTDIR.

set(nuvarel_prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(NORMAL_PATH nuvarel_prefix)
string(REGEX REPLACE "(.)/$" "\\1" nuvarel_prefix "${nuvarel_prefix}")

set(user_data "$ENV{XDG_DATA_HOME}")
if(NOT user_data MATCHES "^/")
  set(user_data "$ENV{HOME}/.local/share")
endif()
set(user_config "$ENV{XDG_CONFIG_HOME}")
if(NOT user_config MATCHES "^/")
  set(user_config "$ENV{HOME}/.config")
endif()

# prefix | layout | data folder | autostart folder; any other prefix keeps everything in it.
set(layouts
  "/opt/nuvarel|system|/usr/share|/etc/xdg/autostart"
  "/usr/lib/nuvarel|package|/usr/share|/etc/xdg/autostart"
  "$ENV{HOME}/.local/opt/nuvarel|user|${user_data}|${user_config}/autostart")
set(nuvarel_layout prefix)
set(nuvarel_data_dir "${nuvarel_prefix}/share")
set(nuvarel_autostart_dir "${nuvarel_prefix}/etc/xdg/autostart")
foreach(row IN LISTS layouts)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 prefix)
  cmake_path(NORMAL_PATH prefix)
  if(prefix STREQUAL nuvarel_prefix)
    list(GET fields 1 nuvarel_layout)
    list(GET fields 2 nuvarel_data_dir)
    list(GET fields 3 nuvarel_autostart_dir)
    break()
  endif()
endforeach()
message(STATUS "Installing the ${nuvarel_layout} layout in ${nuvarel_prefix}")

# An earlier install into the same prefix may have made folders that exist now: they stay
# on the list.
set(nuvarel_new_dirs)
set(nuvarel_earlier_list "$ENV{DESTDIR}${nuvarel_prefix}/uninstall.list")
if(EXISTS "${nuvarel_earlier_list}")
  file(STRINGS "${nuvarel_earlier_list}" earlier REGEX "^dir /")
  list(TRANSFORM earlier REPLACE "^dir " "")
  list(APPEND nuvarel_new_dirs ${earlier})
endif()
foreach(dir IN ITEMS "${nuvarel_prefix}" "${nuvarel_data_dir}/applications"
                     "${nuvarel_data_dir}/icons/hicolor/scalable/apps" "${nuvarel_autostart_dir}")
  while(NOT EXISTS "$ENV{DESTDIR}${dir}" AND NOT dir STREQUAL "/")
    list(APPEND nuvarel_new_dirs "${dir}")
    cmake_path(GET dir PARENT_PATH dir)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES nuvarel_new_dirs)
