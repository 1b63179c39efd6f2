# Helpers shared by every folder.

# nuvarel_component_library(<target> <file name> <sources...>): a shared library named as
# web pages name it (an ELF object with a ".dll" file name) in the agent directory.
function(nuvarel_component_library target file_name)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${file_name} SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${NUVAREL_AGENT_DIR})
  # Sanitized libraries take the sanitizer runtime from the program that loads them.
  if(NOT NUVAREL_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    # The agent copies and hashes a library at every InitDLL: its debug information, many
    # times the code, goes to .debug/ beside it, where debuggers find it by the link.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${NUVAREL_AGENT_DIR}/.debug
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              ${NUVAREL_AGENT_DIR}/.debug/$<TARGET_FILE_NAME:${target}>
      COMMAND ${CMAKE_OBJCOPY} --strip-debug
              --add-gnu-debuglink=${NUVAREL_AGENT_DIR}/.debug/$<TARGET_FILE_NAME:${target}>
              $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

# nuvarel_test(<target> LABELS <labels...> SOURCES <sources...> LIBS <libs...>)
#   [SCREEN <width>x<height>x<depth>]: the test runs on a private X display of that screen,
#   started for it (tests/support/with-display.sh), never on the display it happens to get.
function(nuvarel_test target)
  cmake_parse_arguments(T "" "SCREEN" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_SCREEN)
    add_test(NAME ${target}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display.sh ${T_SCREEN} $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${target} COMMAND ${target})
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "NUVAREL_AGENT_DIR=${NUVAREL_AGENT_DIR};NUVAREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # The first report ends the process, so that an agent the test started fails the test too.
  # The system's libraries (GLib, GTK, fontconfig, the token stack) are not instrumented and
  # hand data between their own threads under GLib's futex locks, which ThreadSanitizer cannot
  # see: the string and memory functions they call are not checked. Their locks and ours are,
  # and so is every access our code makes.
  if(NUVAREL_TSAN)
    set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1")
  endif()
endfunction()

# nuvarel_test_time_zones(<test>...): each test once more in Taipei (UTC+8) and in Kolkata
# (UTC+5:30, a half-hour offset), with its labels and environment, for suites whose results
# depend on the local time or must not. Call it after the test's own properties are set.
function(nuvarel_test_time_zones)
  foreach(test IN LISTS ARGN)
    get_test_property(${test} LABELS labels)
    get_test_property(${test} ENVIRONMENT environment)
    foreach(zone IN ITEMS "taipei;Asia/Taipei" "kolkata;Asia/Kolkata")
      list(GET zone 0 suffix)
      list(GET zone 1 name)
      add_test(NAME ${test}_tz_${suffix} COMMAND ${test})
      set_tests_properties(${test}_tz_${suffix} PROPERTIES LABELS "${labels}"
        ENVIRONMENT "${environment};TZ=${name}")
    endforeach()
  endforeach()
endfunction()

# nuvarel_fuzz(<target> SOURCES <sources...> LIBS <libs...> [SEEDS <folder>]): a libFuzzer
# target, run briefly as a test. Seeds are read from SEEDS; what the run finds goes to a corpus
# folder in the build tree, never into the sources.
function(nuvarel_fuzz target)
  if(NOT NUVAREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${F_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  set(corpus)
  if(F_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}-corpus ${F_SEEDS})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}-corpus)
  endif()
  add_test(NAME ${target} COMMAND ${target} -max_total_time=5 -rss_limit_mb=2048 ${corpus})
  set_tests_properties(${target} PROPERTIES LABELS "fuzz")
endfunction()
