# Test-side settings of the sanitizer builds (-DZADIDARO_SANITIZE=...). Every test gets the
# sanitizers' options through its ENVIRONMENT property: findings fail the test, and the
# suppression files beside this one apply. They may name third-party code only.

set (ZADIDARO_SANITIZER_ENVIRONMENT "")

if (ZADIDARO_SANITIZE)
    set (suppressions ${CMAKE_CURRENT_LIST_DIR})
    set (ZADIDARO_SANITIZER_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:suppressions=${suppressions}/asan.supp"
        "LSAN_OPTIONS=suppressions=${suppressions}/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${suppressions}/ubsan.supp"
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${suppressions}/tsan.supp")
endif()

# The soak as a CTest test, for the given number of seconds with the default seed.
function (zadidaro_add_soak_test seconds)
    add_test (NAME Soak.RandomSessions COMMAND zadidaro_soak --seconds ${seconds})
    set_tests_properties (Soak.RandomSessions PROPERTIES TIMEOUT 900)

    if (ZADIDARO_SANITIZER_ENVIRONMENT)
        set_tests_properties (Soak.RandomSessions PROPERTIES ENVIRONMENT "${ZADIDARO_SANITIZER_ENVIRONMENT}")
    endif()
endfunction()

# GoogleTest cases are discovered after the build, so their environment is set by a file
# that CTest reads after the discovered lists (call this after gtest_discover_tests).
function (zadidaro_apply_sanitizer_environment)
    if (NOT ZADIDARO_SANITIZER_ENVIRONMENT)
        return()
    endif()

    set (script "${CMAKE_CURRENT_BINARY_DIR}/sanitizer_environment_${ARGV0}.cmake")
    set (text "set (environment")

    foreach (entry IN LISTS ZADIDARO_SANITIZER_ENVIRONMENT)
        string (APPEND text " [==[${entry}]==]")
    endforeach()

    string (APPEND text ")\n")

    foreach (target IN LISTS ARGN)
        string (APPEND text "if (DEFINED ${target}_TESTS AND NOT \"\${${target}_TESTS}\" STREQUAL \"\")\n"
                            "    set_tests_properties (\${${target}_TESTS} PROPERTIES ENVIRONMENT \"\${environment}\")\n"
                            "endif()\n")
    endforeach()

    file (WRITE "${script}" "${text}")
    set_property (DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
