#!/bin/sh
# The engines and the analysis know nothing of the processor, the editor or JUCE's plug-in
# module: nothing under dsp/ or analysis/ includes plugin/, editor/ or
# juce_audio_processors. Prints the offending lines and fails otherwise.
set -eu
root="${1:?usage: include_layers.sh SOURCE_DIR}"

if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([./]*(plugin|editor)/|juce_audio_processors)' \
    "$root/dsp" "$root/analysis"; then
    echo "dsp/ and analysis/ must not include the lines above" >&2
    exit 1
fi
