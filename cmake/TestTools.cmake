# The programs and libraries some tests run or link besides the product's own (lv2file,
# Xvfb, a JACK server, lilv, lintian, ...). Where one is missing, the tests that need it are
# left out and the configure ends with one line naming them and what they lack, so that
# `cmake -S . -B build && cmake --build build` works on any machine with the product's own
# build needs. With ZADIDARO_REQUIRE_TEST_TOOLS (on in CMakePresets.json, which
# scripts/test and CI use) a missing one fails the configure instead, so no test is ever
# skipped there. scripts/install-deps installs them all.

option (ZADIDARO_REQUIRE_TEST_TOOLS "Fail the configure when a program or library a test needs is missing, instead of leaving the test out" OFF)

set_property (GLOBAL PROPERTY ZADIDARO_LEFT_OUT_TESTS "")
set_property (GLOBAL PROPERTY ZADIDARO_MISSING_TEST_TOOLS "")

# zadidaro_tests_need (<result variable> TESTS <test>... [PROGRAMS <program>...] [MODULES <pkg-config module>...])
#
# Looks for the programs and pkg-config modules the named tests need and sets the result
# variable TRUE when everything is there. Otherwise it records the tests as left out (or,
# with ZADIDARO_REQUIRE_TEST_TOOLS, as failing the configure) and sets it FALSE. A program
# found is in the cache as ZADIDARO_PROGRAM_<name> (with '-' and '.' as '_'); a module
# found is the imported target PkgConfig::ZADIDARO_<NAME> (upper case, '-' and '.' as '_').
function (zadidaro_tests_need result)
    cmake_parse_arguments (PARSE_ARGV 1 need "" "" "TESTS;PROGRAMS;MODULES")

    set (missing "")

    foreach (program IN LISTS need_PROGRAMS)
        string (MAKE_C_IDENTIFIER "${program}" id)
        find_program (ZADIDARO_PROGRAM_${id} "${program}")
        mark_as_advanced (ZADIDARO_PROGRAM_${id})

        if (NOT ZADIDARO_PROGRAM_${id})
            list (APPEND missing "${program}")
        endif()
    endforeach()

    if (need_MODULES)
        find_package (PkgConfig QUIET)
    endif()

    foreach (module IN LISTS need_MODULES)
        string (MAKE_C_IDENTIFIER "${module}" id)
        string (TOUPPER "${id}" id)

        if (NOT TARGET PkgConfig::ZADIDARO_${id} AND PKG_CONFIG_FOUND)
            pkg_check_modules (ZADIDARO_${id} QUIET IMPORTED_TARGET "${module}")
        endif()

        if (NOT TARGET PkgConfig::ZADIDARO_${id})
            list (APPEND missing "${module}.pc")
        endif()
    endforeach()

    if (missing)
        list (JOIN need_TESTS ", " tests)
        list (JOIN missing ", " lacking)
        set_property (GLOBAL APPEND PROPERTY ZADIDARO_LEFT_OUT_TESTS "${tests} (${lacking})")
        set_property (GLOBAL APPEND PROPERTY ZADIDARO_MISSING_TEST_TOOLS ${missing})
        set (${result} FALSE PARENT_SCOPE)
    else()
        set (${result} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Called once at the end of the configure: the one line about the tests left out, or the
# error that stops the configure when they are required.
function (zadidaro_report_left_out_tests)
    get_property (left_out GLOBAL PROPERTY ZADIDARO_LEFT_OUT_TESTS)
    get_property (missing GLOBAL PROPERTY ZADIDARO_MISSING_TEST_TOOLS)

    if (NOT left_out)
        return()
    endif()

    list (REMOVE_DUPLICATES missing)
    list (JOIN missing ", " missing)
    list (JOIN left_out "; " left_out)

    if (ZADIDARO_REQUIRE_TEST_TOOLS)
        message (FATAL_ERROR "Missing what the tests need (ZADIDARO_REQUIRE_TEST_TOOLS is on; "
                             "scripts/install-deps installs it): ${missing}. Tests that need it: ${left_out}")
    endif()

    message (STATUS "Tests left out, for want of what they need: ${left_out}")
endfunction()
