#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What the command line of zadidaro-render asks for, checked for consistency but not yet
// against the files themselves.
struct RenderOptions
{
    enum class Format
    {
        wav16,
        wav24,
        wav32f,
        flac
    };

    juce::StringArray inputs;
    juce::String output;    // -o, for a single input; "-" for standard output
    juce::String outputDir; // --out-dir, for one or more inputs
    Format format = Format::wav24;

    juce::String stateFile;      // --state
    juce::String preset;         // --preset
    juce::StringArray overrides; // --set ID=VALUE, in order
    juce::String keyFile;        // --key: the key input of every file; empty for none
    int listenBand = 0;          // --listen: the band (1 to 12) heard alone; 0 for none
    juce::String compare;        // --compare OTHER: the other track, as given

    int blockSize = 512;
    int jobs = 0; // 0: one per core
    bool json = false;
    bool jsonLines = false; // --jsonl
    bool analyseOnly = false;
    bool quiet = false;
    bool force = false;
    bool showHelp = false;

    static constexpr int maxBlockSize = 65536;

    // -o -: the audio goes to standard output, the report to standard error.
    bool toStandardOutput() const { return output == "-"; }

    // Parses the arguments after the program name. On a usage error returns nothing and
    // sets `error` to a message naming the problem.
    static std::optional<RenderOptions> parse (const juce::StringArray& args, juce::String& error);

    // File name extension of the output format, with the dot.
    static const char* extensionFor (Format format);

    static juce::String helpText();
};
