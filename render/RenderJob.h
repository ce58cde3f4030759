#pragma once

#include "analysis/TrackComparison.h"
#include "render/LoudnessMeter.h"
#include "render/RenderOptions.h"

#include <atomic>
#include <functional>

class RenderSettings;

// The long-term spectrum of the other track of --compare, measured as an output's is.
struct OtherTrack
{
    juce::String name; // as the advice names it: the file name without extension
    SpectrumMagnitudes magnitudes {};
    double sampleRate = 44100.0;
};

// What became of one input file.
struct FileReport
{
    juce::String input;  // as given on the command line
    juce::String output; // the file written; empty when nothing was (to be) written
    LoudnessFigures inputLoudness;
    std::optional<LoudnessFigures> outputLoudness;
    juce::String advice;
    juce::String key;                                // the key file as given on the command line; empty without --key
    juce::String keyNote;                            // where the key ended, when it ended before the input; else empty
    int listenBand = 0;                              // the band (1 to 12) written alone with --listen; 0 without
    juce::String compare;                            // --compare OTHER as given; empty without it
    juce::String compareAdvice;                      // the two-track advice against OTHER
    std::vector<TrackComparison::Region> collisions; // worst first
    juce::String error;                              // empty on success
    bool interrupted = false;

    bool succeeded() const noexcept { return error.isEmpty(); }
};

// Progress of one file, shared with the progress display.
struct JobProgress
{
    std::atomic<juce::int64> framesDone { 0 };
    std::atomic<juce::int64> framesTotal { -1 }; // -1 until the file is open
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
};

// One file: decode, run through a fresh processor in blocks exactly as a host would,
// encode into a temporary file beside the output, measure, and move the finished file
// into place. Whatever goes wrong, the temporary file is removed and an existing output
// is left as it was.
//
// An output that is not a regular file (a character device, a named pipe) and standard
// output are written straight into, front to back, with nothing to move or remove.
class RenderJob
{
public:
    struct Config
    {
        RenderOptions::Format format = RenderOptions::Format::wav24;
        int blockSize = 512;
        bool analyseOnly = false;
        bool force = false;
        bool toStandardOutput = false; // the audio goes to stdout; the output file is ignored
        const RenderSettings* settings = nullptr;

        // The key input for the bands that follow it, and its name as given for the report
        // and the messages; an empty file for none (those bands hear silence then).
        juce::File key;
        juce::String keyName;

        // The band (0 to 11) whose detector signal is written instead of the processed
        // sound, or -1 for none.
        int listenBand = -1;

        const OtherTrack* compareWith = nullptr;   // --compare: the track to compare this one with
        const std::atomic<bool>* cancel = nullptr; // raised by Ctrl+C or SIGTERM

        // Told the temporary file's path once it exists, before audio goes into it: a
        // worker process passes it on to the batch, which removes it should the worker die.
        std::function<void (const juce::File&)> temporaryCreated;
    };

    static FileReport run (const juce::String& inputName, const juce::File& input, const juce::File& output,
                           const Config& config, JobProgress& progress);

    // The other track of --compare: `file` decoded as an input is, block by block, into its
    // long-term spectrum. On failure returns nothing and sets `error`.
    static std::optional<OtherTrack> measureOtherTrack (const juce::File& file, const std::atomic<bool>* cancel,
                                                        juce::String& error);
};
