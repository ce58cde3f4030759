#!/bin/sh
# The engines and the analysis know nothing of the processor, the editor or JUCE's plug-in
# module: nothing under dsp/ or analysis/ includes plugin/, editor/ or
# juce_audio_processors. Within dsp/, the engine's parts (the lane banks) take plain
# arrays and never the engine itself: only the engine and the signal chain that owns it
# (dsp/SignalChain) include dsp/EQEngine.h.
# Prints the offending lines and fails otherwise.
set -eu
root="${1:?usage: include_layers.sh SOURCE_DIR}"

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([./]*(plugin|editor)/|juce_audio_processors)' \
    "$root/dsp" "$root/analysis"; then
    echo "dsp/ and analysis/ must not include the lines above" >&2
    exit 1
fi

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([./]*dsp/)?EQEngine\.h' "$root/dsp" |
    grep -vE '^[^:]*/dsp/(EQEngine\.cpp|SignalChain\.h):'; then
    echo "within dsp/, only the engine and the signal chain may include dsp/EQEngine.h" >&2
    exit 1
fi
