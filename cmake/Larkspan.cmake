# Build helpers shared by every folder.

# Warnings are errors on our own targets only.
function(larkspan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# larkspan_library(name SOURCES ... LIBS ...): one static library per folder.
function(larkspan_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  larkspan_warnings(${name})
endfunction()

# larkspan_add_test(name SOURCES ... LIBS ... [GUI] [TIMEOUT s]
#                   [KEYRING mode [ARGS ...]]):
# registers a QtTest executable with ctest. Every test runs with a fixed
# locale and, for widget tests, on the offscreen platform. No test reaches
# the desktop's session bus, so none reads or fills the keyring of whoever
# runs them; a KEYRING test runs inside tests/support/keyring-session with a
# keyring of its own (mode: unlocked, no-service, no-bus), given ARGS (the
# test functions to run).
function(larkspan_add_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT;KEYRING" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test larkspan_testsupport ${ARG_LIBS})
  larkspan_warnings(${name})
  if(ARG_KEYRING)
    larkspan_add_keyring_run(${name} TARGET ${name} MODE ${ARG_KEYRING} ARGS ${ARG_ARGS} TIMEOUT ${ARG_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    larkspan_test_properties(${name} "${ARG_TIMEOUT}")
  endif()
endfunction()

# larkspan_add_keyring_run(name TARGET test MODE mode [ARGS ...] [TIMEOUT s]):
# one more ctest entry for a test executable, run in a keyring session of
# its own (see larkspan_add_test). Labelled "keyring".
function(larkspan_add_keyring_run name)
  cmake_parse_arguments(ARG "" "TARGET;MODE;TIMEOUT" "ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/keyring-session ${ARG_MODE}
                                $<TARGET_FILE:${ARG_TARGET}> ${ARG_ARGS})
  larkspan_test_properties(${name} "${ARG_TIMEOUT}")
  set_property(TEST ${name} APPEND PROPERTY LABELS keyring)
endfunction()

function(larkspan_test_properties name timeout)
  # The fake exchange that tests/support/FakeExchange runs; the support
  # library carries the build dependency on it. An address no bus answers
  # on keeps the desktop's session bus, and its keyring, out of reach.
  set(env "LC_ALL=C.UTF-8;LANG=C.UTF-8;QT_QPA_PLATFORM=offscreen"
          "LARKSPAN_FAKE_EXCHANGE=$<TARGET_FILE:fake-exchange>" "DBUS_SESSION_BUS_ADDRESS=disabled:")
  if(NOT timeout)
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout})
endfunction()

# larkspan_real_tests(test ...): tests that talk to the real exchange named by
# LARKSPAN_REAL_URL, LARKSPAN_REAL_LOGIN, LARKSPAN_REAL_PASSWORD and
# LARKSPAN_REAL_CERT (scripts/test --real sets them). They carry the label
# `real`, run one at a time since they share that exchange, and skip with one
# line when LARKSPAN_REAL_URL is unset.
function(larkspan_real_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS real)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK real_exchange)
  # One test function may read the busy shared exchange's whole users list
  # several times, a minute or more each: QTest's five minutes per function
  # are too few.
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=900000")
endfunction()
