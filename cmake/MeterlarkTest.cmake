# meterlark_add_test(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...]
#                    [DBUS] [X11] [LABELS ...] [TIMEOUT seconds])
#
# One QtTest program, run by ctest. Every test gets a private HOME,
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR below the build tree, the offscreen
# platform and the software scene graph, so that no test touches the real
# user's files or needs a display. DBUS runs the program inside
# dbus-run-session, a private session bus that ends with the test; its
# configuration (tests/support/private-session-bus.conf.in) lists only the
# sandbox's own service directory, so nothing installed on the machine is
# ever activated on it. X11 runs it on an X display of its own (Xvfb, by
# xvfb-run) with Qt's xcb platform, for what only a real X server shows.
function(meterlark_add_test name)
  cmake_parse_arguments(T "DBUS;X11" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    METERLARK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    METERLARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(sandbox "${CMAKE_CURRENT_BINARY_DIR}/${name}.sandbox")
  # The sandbox is made afresh before each run; XDG_RUNTIME_DIR must be 0700.
  # It holds the private bus's configuration too, naming the sandbox's own
  # service directory. The program's output is passed through as it comes;
  # a run that passed but skipped cases ends with a line of its own, which
  # ctest counts as skipped (a failed run never does: a failure is not hidden
  # behind a skip).
  set(bus_template "${PROJECT_SOURCE_DIR}/tests/support/private-session-bus.conf.in")
  set(prepare "rm -rf \"$0\" && mkdir -p \"$0/home\" \"$0/config\" \"$0/run\" \"$0/bus-services\" && chmod 700 \"$0/run\" && sed \"s|@METERLARK_TEST_BUS_SERVICES@|$0/bus-services|\" \"${bus_template}\" > \"$0/bus.conf\" || exit 1; { \"$@\"; echo $? > \"$0/status\"; } 2>&1 | tee \"$0/output\"; status=$(cat \"$0/status\"); if [ \"$status\" = 0 ] && grep -q '^SKIP   : ' \"$0/output\"; then echo '== some cases were skipped'; fi; exit $status")
  if(T_DBUS)
    add_test(NAME ${name} COMMAND sh -c "${prepare}" "${sandbox}"
                                  dbus-run-session "--config-file=${sandbox}/bus.conf" -- $<TARGET_FILE:${name}>)
  elseif(T_X11)
    meterlark_require_program(METERLARK_XVFB_RUN xvfb-run xvfb)
    add_test(NAME ${name} COMMAND sh -c "${prepare}" "${sandbox}"
                                  ${METERLARK_XVFB_RUN} -a -s "-screen 0 1280x800x24 -nolisten tcp" $<TARGET_FILE:${name}>)
    list(APPEND T_ENV "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND sh -c "${prepare}" "${sandbox}" $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    SKIP_REGULAR_EXPRESSION "\n== some cases were skipped"
    ENVIRONMENT "HOME=${sandbox}/home;XDG_CONFIG_HOME=${sandbox}/config;XDG_RUNTIME_DIR=${sandbox}/run;XDG_DATA_HOME=${sandbox}/home/.local/share;QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;NO_AT_BRIDGE=1;LC_ALL=C.UTF-8;${T_ENV}")
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(meterlark_tsan_tests ${name})
  endif()
endfunction()

# meterlark_require_program(<var> <program> <Debian package>)
#
# Finds a tool that a test runs. When it is missing, configuring stops and
# names the package to install, so that no test is ever left out unseen.
function(meterlark_require_program var program package)
  find_program(${var} ${program})
  if(NOT ${var})
    message(FATAL_ERROR "'${program}' is needed by the tests but was not found: install the Debian package "
                        "'${package}' (it is listed in script/packages.txt; script/bootstrap installs it)")
  endif()
endfunction()
