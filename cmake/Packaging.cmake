# The Debian package: `cpack` in the build folder (or scripts/package) writes
# velmora-zadidaro_<version>_<arch>.deb from the targets already built. It installs
#
#   /usr/bin/velmora-zadidaro          the application
#   /usr/bin/zadidaro-render           the file renderer
#   /usr/lib/vst3/<product>.vst3       the VST3 bundle
#   /usr/lib/lv2/<product>.lv2         the LV2 bundle
#   /usr/share/applications, /usr/share/icons/hicolor, /usr/share/man/man1,
#   /usr/share/doc/velmora-zadidaro    desktop entry, icon, manual pages, copyright and changelog
#
# Everything here belongs to the install component "deb", left out of a plain
# `cmake --install`, which still puts only the two plug-in bundles under the user's prefix.

set (ZADIDARO_PACKAGE_NAME "velmora-zadidaro")
set (ZADIDARO_PACKAGE_APP_NAME "velmora-zadidaro")
set (ZADIDARO_PACKAGE_MAINTAINER "velmora <packages@velmora.audio>")
set (ZADIDARO_PACKAGE_COMPONENT deb)

set (packaging_src "${PROJECT_SOURCE_DIR}/packaging")
set (packaging_out "${PROJECT_BINARY_DIR}/packaging")
set (doc_dir "share/doc/${ZADIDARO_PACKAGE_NAME}")

macro (zadidaro_package_install)
    install (${ARGN} COMPONENT ${ZADIDARO_PACKAGE_COMPONENT} EXCLUDE_FROM_ALL)
endmacro()

# ---------------------------------------------------------------------------
# Programs and plug-in bundles, as built.
zadidaro_package_install (PROGRAMS "$<GENEX_EVAL:$<TARGET_PROPERTY:VelmoraZadidaro_Standalone,JUCE_PLUGIN_ARTEFACT_FILE>>"
                          DESTINATION bin RENAME "${ZADIDARO_PACKAGE_APP_NAME}")
zadidaro_package_install (PROGRAMS "$<TARGET_FILE:zadidaro-render>" DESTINATION bin)
zadidaro_package_install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:VelmoraZadidaro_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
                          DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
zadidaro_package_install (DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:VelmoraZadidaro_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
                          DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)

# `cpack` and `cmake --install --strip` strip the programs and plug-in
# libraries installed above the way Debian's own packages are stripped. The files are
# copied, not installed as targets, so CMake's own stripping does not reach them.
# (Called directly: a macro would expand the variables meant for install time.)
install (CODE "
    if (CMAKE_INSTALL_DO_STRIP)
        foreach (file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
            set (file \"\$ENV{DESTDIR}\${file}\")
            if (NOT IS_SYMLINK \"\${file}\" AND NOT IS_DIRECTORY \"\${file}\")
                file (READ \"\${file}\" magic LIMIT 4 HEX)
                if (magic STREQUAL \"7f454c46\")
                    execute_process (COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                             --remove-section=.comment --remove-section=.note \"\${file}\"
                                     COMMAND_ERROR_IS_FATAL ANY)
                endif()
            endif()
        endforeach()
    endif()"
    COMPONENT ${ZADIDARO_PACKAGE_COMPONENT} EXCLUDE_FROM_ALL)

# ---------------------------------------------------------------------------
# Desktop entry, icon, manual pages and the documents every Debian package carries.
configure_file ("${packaging_src}/velmora-zadidaro.desktop.in"
                "${packaging_out}/${ZADIDARO_PACKAGE_APP_NAME}.desktop" @ONLY)
configure_file ("${packaging_src}/copyright" "${packaging_out}/copyright" @ONLY)

zadidaro_package_install (FILES "${packaging_out}/${ZADIDARO_PACKAGE_APP_NAME}.desktop" DESTINATION share/applications)
zadidaro_package_install (FILES "${packaging_src}/icons/velmora-zadidaro.svg"
                          DESTINATION share/icons/hicolor/scalable/apps RENAME "${ZADIDARO_PACKAGE_APP_NAME}.svg")
foreach (size 48 128 256)
    zadidaro_package_install (FILES "${packaging_src}/icons/velmora-zadidaro-${size}.png"
                              DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME "${ZADIDARO_PACKAGE_APP_NAME}.png")
endforeach()
zadidaro_package_install (FILES "${packaging_out}/copyright" DESTINATION "${doc_dir}")

# Debian wants the changelog and the manual pages compressed with gzip -9n (the best
# compression, no name or time stamp), so that the same sources give the same package.
find_program (ZADIDARO_GZIP gzip REQUIRED)
set (gzipped
    "${packaging_src}/changelog|${doc_dir}"
    "${packaging_src}/man/velmora-zadidaro.1|share/man/man1"
    "${packaging_src}/man/zadidaro-render.1|share/man/man1")
foreach (entry IN LISTS gzipped)
    string (REPLACE "|" ";" entry "${entry}")
    list (GET entry 0 source)
    list (GET entry 1 destination)
    get_filename_component (name "${source}" NAME)
    execute_process (COMMAND "${ZADIDARO_GZIP}" -9nc "${source}"
                     OUTPUT_FILE "${packaging_out}/${name}.gz" COMMAND_ERROR_IS_FATAL ANY)
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    zadidaro_package_install (FILES "${packaging_out}/${name}.gz" DESTINATION "${destination}")
endforeach()

# ---------------------------------------------------------------------------
# The package itself.
set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME "${ZADIDARO_PACKAGE_NAME}")
set (CPACK_PACKAGE_VENDOR "${ZADIDARO_COMPANY}")
set (CPACK_PACKAGE_CONTACT "${ZADIDARO_PACKAGE_MAINTAINER}")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")

# cpack installs the package's component, stripped, from this build folder as it stands.
# (Installing it as a CMake project instead would first build every target of the
# build folder, tests and benchmarks included.)
configure_file ("${packaging_src}/InstallComponent.cmake.in" "${packaging_out}/InstallComponent.cmake" @ONLY)
set (CPACK_INSTALL_CMAKE_PROJECTS "")
set (CPACK_INSTALL_SCRIPTS "${packaging_out}/InstallComponent.cmake")

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZADIDARO_HOMEPAGE}")
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set (CPACK_DEBIAN_COMPRESSION_TYPE xz)
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION "${ZADIDARO_PRODUCT_NAME} is a stereo dynamic EQ: twelve bands (bell, shelves, cuts,
notch) that can each follow their own level, Stereo/Mid/Side processing, a
seven-knob master chain and an adaptive loudness match.
.
This package holds the desktop application (${ZADIDARO_PACKAGE_APP_NAME}), the VST3
and LV2 plug-ins and zadidaro-render, which runs audio files through the same
processing from the command line.")

# The libraries the programs and plug-ins link, as dpkg-shlibdeps finds them. The X11
# libraries are opened at run time by the windowing code, so dpkg-shlibdeps cannot see
# them: without libX11 and libXext no window opens; the others improve cursors and
# multi-screen layout when present. JACK is likewise opened only when chosen.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxss1")
set (CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack-0.125")

include (CPack)

# ---------------------------------------------------------------------------
# Tests: the package built from this build folder (by cpack, in a folder of the tests'
# own), checked by lintian, then unpacked and run from a temporary root, where its desktop
# entry is validated and its plug-in is listed and run by the system's LV2 tools.
if (ZADIDARO_BUILD_TESTS AND NOT ZADIDARO_SANITIZE AND NOT ZADIDARO_BUILD_FUZZERS)
    zadidaro_tests_need (package_tools TESTS Package.Builds Package.PassesLintian Package.InstallsWhereHostsLookAndRuns
                         PROGRAMS dpkg dpkg-deb dpkg-shlibdeps lintian python3 desktop-file-validate ldd lv2info lv2file)

    if (package_tools)
        set (package_test_dir "${PROJECT_BINARY_DIR}/package-test")

        add_test (NAME Package.Builds
                  COMMAND sh -c "rm -rf \"$0\" && \"$1\" --config \"$2\" -B \"$0\""
                          "${package_test_dir}" "${CMAKE_CPACK_COMMAND}" "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
        set_tests_properties (Package.Builds PROPERTIES FIXTURES_SETUP zadidaro_package TIMEOUT 300)

        # No error and no warning; lintian's informational notes are not failures.
        add_test (NAME Package.PassesLintian
                  COMMAND sh -c "\"$0\" --fail-on error,warning \"$1\"/*.deb" "${ZADIDARO_PROGRAM_lintian}" "${package_test_dir}")
        set_tests_properties (Package.PassesLintian PROPERTIES FIXTURES_REQUIRED zadidaro_package TIMEOUT 300)

        add_test (NAME Package.InstallsWhereHostsLookAndRuns
                  COMMAND "${ZADIDARO_PROGRAM_python3}" "${PROJECT_SOURCE_DIR}/tests/package/package_check.py"
                          --package-dir "${package_test_dir}" --build-dir "${PROJECT_BINARY_DIR}"
                          --name "${ZADIDARO_PACKAGE_NAME}" --product "${ZADIDARO_PRODUCT_NAME}"
                          --app "${ZADIDARO_PACKAGE_APP_NAME}" --uri "${ZADIDARO_LV2_URI}" --vendor "${ZADIDARO_COMPANY}"
                          --user-dirs "${ZADIDARO_VST3_INSTALL_DIR}" "${ZADIDARO_LV2_INSTALL_DIR}")
        # (Its instances share their spectra with no other process: see tests/CMakeLists.txt.)
        set_tests_properties (Package.InstallsWhereHostsLookAndRuns PROPERTIES FIXTURES_REQUIRED zadidaro_package TIMEOUT 300
                              ENVIRONMENT_MODIFICATION "ZADIDARO_SHARE_SEGMENT=set:off")
    endif()
endif()
