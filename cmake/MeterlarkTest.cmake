# meterlark_add_test(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...]
#                    [DBUS] [LABELS ...] [TIMEOUT seconds])
#
# One QtTest program, run by ctest. Every test gets a private HOME,
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR below the build tree, the offscreen
# platform and the software scene graph, so that no test touches the real
# user's files or needs a display. DBUS runs the program inside
# dbus-run-session, a private session bus that ends with the test.
function(meterlark_add_test name)
  cmake_parse_arguments(T "DBUS" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    METERLARK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    METERLARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(sandbox "${CMAKE_CURRENT_BINARY_DIR}/${name}.sandbox")
  # The sandbox is made afresh before each run; XDG_RUNTIME_DIR must be 0700.
  set(prepare "rm -rf \"$0\" && mkdir -p \"$0/home\" \"$0/config\" \"$0/run\" && chmod 700 \"$0/run\" && exec \"$@\"")
  if(T_DBUS)
    add_test(NAME ${name} COMMAND sh -c "${prepare}" "${sandbox}" dbus-run-session -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND sh -c "${prepare}" "${sandbox}" $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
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
