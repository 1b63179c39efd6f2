# Run by `cmake --install` once the agent directory is in place (install_layout.cmake chose
# the layout): the menu entry, its icon and the autostart entry where the layout puts them;
# for the Debian package the launcher in /usr/bin with its manual page, the settings in
# /etc and the package's documents; for every other layout nuvarel-uninstall and the list
# of what it removes.
# Needs nuvarel_packaging_source (set by the install rules).

# Files are made in a temporary folder of this install's own, then installed from it.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE staging OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(root "$ENV{DESTDIR}")
if(nuvarel_layout STREQUAL package)
  set(AGENT /usr/bin/nuvarel-agent)
else()
  set(AGENT "${nuvarel_prefix}/nuvarel-agent")
endif()
# Exec= takes a path with spaces or other reserved characters in double quotes, with '"', '`',
# '$' and '\' escaped; the entry's own escaping doubles each backslash again. A '%' is doubled.
string(REPLACE "%" "%%" AGENT "${AGENT}")
if(AGENT MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" AGENT "${AGENT}")
  string(REPLACE "\\" "\\\\" AGENT "${AGENT}")
  set(AGENT "\"${AGENT}\"")
endif()

configure_file("${nuvarel_packaging_source}/nuvarel.desktop.in"
  "${staging}/menu/nuvarel.desktop" @ONLY)
configure_file("${nuvarel_packaging_source}/nuvarel-autostart.desktop.in"
  "${staging}/autostart/nuvarel.desktop" @ONLY)
file(INSTALL "${staging}/menu/nuvarel.desktop" DESTINATION "${nuvarel_data_dir}/applications")
file(INSTALL "${root}${nuvarel_prefix}/nuvarel.svg"
  DESTINATION "${nuvarel_data_dir}/icons/hicolor/scalable/apps")
file(INSTALL "${staging}/autostart/nuvarel.desktop" DESTINATION "${nuvarel_autostart_dir}")

if(nuvarel_layout STREQUAL package)
  # The settings shared by the machine's users are a configuration file: in /etc, where the
  # package keeps an administrator's changes over upgrades; the agent reads them beside it.
  file(INSTALL "${root}${nuvarel_prefix}/ZovaPavonet.conf" DESTINATION /etc/nuvarel)
  file(REMOVE "${root}${nuvarel_prefix}/ZovaPavonet.conf")
  file(CREATE_LINK /etc/nuvarel/ZovaPavonet.conf "${root}${nuvarel_prefix}/ZovaPavonet.conf"
    SYMBOLIC)
  file(MAKE_DIRECTORY "${root}/usr/bin")
  file(CREATE_LINK ../lib/nuvarel/nuvarel-agent "${root}/usr/bin/nuvarel-agent" SYMBOLIC)
  execute_process(COMMAND gzip -9nc "${nuvarel_packaging_source}/deb/changelog"
    OUTPUT_FILE "${staging}/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL "${nuvarel_packaging_source}/deb/copyright" "${staging}/changelog.Debian.gz"
    DESTINATION /usr/share/doc/nuvarel)
  execute_process(COMMAND gzip -9nc "${nuvarel_packaging_source}/deb/nuvarel-agent.1"
    OUTPUT_FILE "${staging}/nuvarel-agent.1.gz" COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL "${staging}/nuvarel-agent.1.gz" DESTINATION /usr/share/man/man1)
  file(REMOVE_RECURSE "${staging}")
  return()
endif()

# What the uninstall removes: every file installed now and by an earlier install into the
# same prefix, then the folders that were made for them.
set(files "${nuvarel_prefix}/uninstall.list")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  cmake_path(NORMAL_PATH file)
  list(APPEND files "${file}")
endforeach()
if(EXISTS "${nuvarel_earlier_list}")
  file(STRINGS "${nuvarel_earlier_list}" earlier REGEX "^file /")
  list(TRANSFORM earlier REPLACE "^file " "")
  list(APPEND files ${earlier})
endif()
file(INSTALL "${nuvarel_packaging_source}/nuvarel-uninstall" DESTINATION "${nuvarel_prefix}"
  USE_SOURCE_PERMISSIONS)
list(APPEND files "${nuvarel_prefix}/nuvarel-uninstall")
list(REMOVE_DUPLICATES files)
list(SORT files)
set(text "")
foreach(file IN LISTS files)
  string(APPEND text "file ${file}\n")
endforeach()
foreach(dir IN LISTS nuvarel_new_dirs)
  string(APPEND text "dir ${dir}\n")
endforeach()
file(WRITE "${staging}/uninstall.list" "${text}")
file(INSTALL "${staging}/uninstall.list" DESTINATION "${nuvarel_prefix}")
file(REMOVE_RECURSE "${staging}")
message(STATUS "Remove it with ${nuvarel_prefix}/nuvarel-uninstall")
