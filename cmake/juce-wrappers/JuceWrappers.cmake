# Compiles the VST3 plug-in against patched copies of two files of Debian's
# JUCE package (see README.md beside this file). The copies are made and patched at
# configure time in the build tree; the configure fails if the upstream text is not the
# one the patches were written for.

find_program (ZADIDARO_PATCH_PROGRAM patch REQUIRED)

set (ZADIDARO_JUCE_PATCH_DIR ${CMAKE_CURRENT_LIST_DIR})

# Copies <modules>/<relative_path> into <patched_root>/<relative_path> with LF line endings
# and applies patch_file to it. The copy is rewritten only when its content changes.
function (zadidaro_patch_juce_file modules_dir patched_root relative_path expected_sha256 patch_file)
    set (upstream "${modules_dir}/${relative_path}")
    set (work_root "${CMAKE_BINARY_DIR}/juce-wrappers-work")

    if (NOT EXISTS "${upstream}")
        message (FATAL_ERROR "JUCE wrapper patch: ${upstream} does not exist")
    endif()

    file (SHA256 "${upstream}" actual_sha256)

    if (NOT actual_sha256 STREQUAL expected_sha256)
        message (FATAL_ERROR
            "JUCE wrapper patch: ${upstream} is not the JUCE 7.0.5 text that "
            "${patch_file} was written for (SHA-256 ${actual_sha256}, expected ${expected_sha256}). "
            "Review the patch against this JUCE version and update the checksum.")
    endif()

    file (REMOVE_RECURSE "${work_root}")
    file (READ "${upstream}" text)
    string (REPLACE "\r\n" "\n" text "${text}")
    file (WRITE "${work_root}/${relative_path}" "${text}")

    execute_process (
        COMMAND ${ZADIDARO_PATCH_PROGRAM} --batch --forward --no-backup-if-mismatch --reject-file=-
                -p1 -d "${work_root}" -i "${patch_file}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)

    if (NOT result EQUAL 0)
        message (FATAL_ERROR "JUCE wrapper patch: ${patch_file} does not apply to ${upstream}:\n${output}")
    endif()

    configure_file ("${work_root}/${relative_path}" "${patched_root}/${relative_path}" COPYONLY)
    file (REMOVE_RECURSE "${work_root}")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}" "${upstream}")
endfunction()

# Compiles patched_source in place of the module source upstream_source in every wrapper
# library that lists it (each compiles it, only the matching plug-in target with content).
function (zadidaro_replace_wrapper_source upstream_source patched_source)
    set (replaced FALSE)

    foreach (kind IN ITEMS VST3 LV2 Standalone)
        if (TARGET juce_audio_plugin_client_${kind})
            get_target_property (sources juce_audio_plugin_client_${kind} INTERFACE_SOURCES)

            if (upstream_source IN_LIST sources)
                list (TRANSFORM sources REPLACE "^${upstream_source}$" "${patched_source}")
                set_property (TARGET juce_audio_plugin_client_${kind} PROPERTY INTERFACE_SOURCES ${sources})
                set (replaced TRUE)
            endif()
        endif()
    endforeach()

    if (NOT replaced)
        message (FATAL_ERROR "JUCE wrapper patch: ${upstream_source} is not a source of a wrapper library")
    endif()
endfunction()

# Makes the VST3 target of plugin_target compile the patched wrapper code.
function (zadidaro_use_patched_juce_wrappers plugin_target)
    get_target_property (modules_dir juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set (patched_root "${CMAKE_BINARY_DIR}/juce-wrappers")

    zadidaro_patch_juce_file ("${modules_dir}" "${patched_root}"
        juce_audio_processors/format_types/juce_VST3Common.h
        bd22209c331dda6a1bc7eab610a440a581bf24058db16fab9312563893bb80ac
        "${ZADIDARO_JUCE_PATCH_DIR}/vst3-process-no-allocation.patch")

    zadidaro_patch_juce_file ("${modules_dir}" "${patched_root}"
        juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
        394b2e7f715833b8400e08b500cc1ccaf41dc1e780ab72c00e100a2c18fb4fc9
        "${ZADIDARO_JUCE_PATCH_DIR}/vst3-choices-as-lists.patch")


    # VST3: the wrapper includes the header by its module path, so the patched tree goes
    # first on the VST3 target's include path.
    target_include_directories (${plugin_target}_VST3 BEFORE PRIVATE "${patched_root}")

    # The module's VST3 source only includes the wrapper's source (by a path relative to
    # itself), so the patched wrapper source replaces it.
    zadidaro_replace_wrapper_source (
        "${modules_dir}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
        "${patched_root}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
endfunction()
