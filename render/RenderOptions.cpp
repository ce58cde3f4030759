#include "render/RenderOptions.h"

namespace
{
std::optional<int> parseCount (const juce::String& text, int minimum, int maximum)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.length() > 9 || !trimmed.containsOnly ("0123456789"))
        return std::nullopt;

    const int value = trimmed.getIntValue();

    if (value < minimum || value > maximum)
        return std::nullopt;

    return value;
}

std::optional<RenderOptions::Format> parseFormat (const juce::String& text)
{
    if (text == "wav16")
        return RenderOptions::Format::wav16;
    if (text == "wav24")
        return RenderOptions::Format::wav24;
    if (text == "wav32f")
        return RenderOptions::Format::wav32f;
    if (text == "flac")
        return RenderOptions::Format::flac;
    return std::nullopt;
}
} // namespace

const char* RenderOptions::extensionFor (Format format)
{
    return format == Format::flac ? ".flac" : ".wav";
}

std::optional<RenderOptions> RenderOptions::parse (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    bool onlyInputsFollow = false;
    bool formatGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];

        if (onlyInputsFollow || !arg.startsWith ("-") || arg == "-")
        {
            options.inputs.add (arg);
            continue;
        }

        if (arg == "--")
        {
            onlyInputsFollow = true;
            continue;
        }

        // "--name=value" is the same as "--name value".
        juce::String inlineValue;
        bool hasInlineValue = false;

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (hasInlineValue)
                return inlineValue;

            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }

            return args[++i];
        };

        auto flag = [&] (bool& target)
        {
            if (hasInlineValue)
            {
                error = arg + " takes no value";
                return false;
            }

            target = true;
            return true;
        };

        if (arg == "-h" || arg == "--help")
        {
            if (!flag (options.showHelp))
                return std::nullopt;
        }
        else if (arg == "--json")
        {
            if (!flag (options.json))
                return std::nullopt;
        }
        else if (arg == "--jsonl")
        {
            if (!flag (options.jsonLines))
                return std::nullopt;
        }
        else if (arg == "--analyse-only" || arg == "--analyze-only")
        {
            if (!flag (options.analyseOnly))
                return std::nullopt;
        }
        else if (arg == "-q" || arg == "--quiet")
        {
            if (!flag (options.quiet))
                return std::nullopt;
        }
        else if (arg == "-f" || arg == "--force")
        {
            if (!flag (options.force))
                return std::nullopt;
        }
        else if (arg == "-o" || arg == "--output" || arg == "--out-dir" || arg == "--format" || arg == "--state" ||
                 arg == "--preset" || arg == "--set" || arg == "--key" || arg == "--listen" || arg == "--block" ||
                 arg == "--jobs" || arg == "--compare")
        {
            const auto value = takeValue();

            if (!value)
                return std::nullopt;

            if (value->isEmpty())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }

            if (arg == "-o" || arg == "--output")
                options.output = *value;
            else if (arg == "--out-dir")
                options.outputDir = *value;
            else if (arg == "--state")
                options.stateFile = *value;
            else if (arg == "--preset")
                options.preset = *value;
            else if (arg == "--set")
                options.overrides.add (*value);
            else if (arg == "--key")
                options.keyFile = *value;
            else if (arg == "--listen")
            {
                const auto band = parseCount (*value, 1, 12);

                if (!band)
                {
                    error = "--listen must be a band number from 1 to 12, not \"" + *value + "\"";
                    return std::nullopt;
                }

                options.listenBand = *band;
            }
            else if (arg == "--compare")
                options.compare = *value;
            else if (arg == "--format")
            {
                const auto format = parseFormat (*value);

                if (!format)
                {
                    error = "unknown output format \"" + *value + "\" (use wav16, wav24, wav32f or flac)";
                    return std::nullopt;
                }

                options.format = *format;
                formatGiven = true;
            }
            else if (arg == "--block")
            {
                const auto n = parseCount (*value, 1, maxBlockSize);

                if (!n)
                {
                    error = "--block must be a whole number from 1 to " + juce::String (maxBlockSize) + ", not \"" +
                            *value + "\"";
                    return std::nullopt;
                }

                options.blockSize = *n;
            }
            else
            {
                const auto n = parseCount (*value, 1, 1024);

                if (!n)
                {
                    error = "--jobs must be a whole number from 1 to 1024, not \"" + *value + "\"";
                    return std::nullopt;
                }

                options.jobs = *n;
            }
        }
        else
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }

    if (options.showHelp)
        return options;

    if (options.inputs.isEmpty())
    {
        error = "no input file given";
        return std::nullopt;
    }

    if (options.json && options.jsonLines)
    {
        error = "give either --json or --jsonl, not both";
        return std::nullopt;
    }

    if (options.jsonLines && options.toStandardOutput())
    {
        error = "-o - writes the audio to standard output, which leaves no room for --jsonl";
        return std::nullopt;
    }

    if (options.output.isNotEmpty() && options.outputDir.isNotEmpty())
    {
        error = "give either -o or --out-dir, not both";
        return std::nullopt;
    }

    if (options.analyseOnly)
    {
        if (options.output.isNotEmpty() || options.outputDir.isNotEmpty())
        {
            error = "--analyse-only writes nothing: drop -o and --out-dir";
            return std::nullopt;
        }

        if (options.keyFile.isNotEmpty())
        {
            error = "--analyse-only processes nothing, so no band listens to a key: drop --key";
            return std::nullopt;
        }

        if (options.listenBand != 0)
        {
            error = "--analyse-only processes nothing, so there is no band to hear alone: drop --listen";
            return std::nullopt;
        }

        return options;
    }

    if (options.inputs.size() > 1 && options.output.isNotEmpty())
    {
        error = "several inputs need --out-dir DIR instead of -o";
        return std::nullopt;
    }

    if (options.output.isEmpty() && options.outputDir.isEmpty())
    {
        error = options.inputs.size() > 1 ? "several inputs need --out-dir DIR" : "no output given: use -o OUTPUT";
        return std::nullopt;
    }

    // "-o take.flac" means FLAC; a name that contradicts --format is a mistake.
    const auto extension = juce::File::createFileWithoutCheckingPath (options.output).getFileExtension().toLowerCase();

    if (extension == ".flac" || extension == ".wav")
    {
        if (!formatGiven)
            options.format = extension == ".flac" ? Format::flac : Format::wav24;
        else if (extension != extensionFor (options.format))
        {
            error = "the output name " + options.output + " does not match --format";
            return std::nullopt;
        }
    }

    return options;
}

juce::String RenderOptions::helpText()
{
    return R"(Usage: zadidaro-render [options] INPUT... (-o OUTPUT | -o - | --out-dir DIR)

Runs audio files through )" ZADIDARO_PRODUCT_NAME R"(, exactly as a host calling the plug-in
in blocks would, and reports their loudness before and after.

Inputs are WAV, AIFF, FLAC or Ogg Vorbis files, mono or stereo, 8 kHz to 768 kHz.
The output has the input's sample rate, channels and length.

Output:
  -o, --output FILE     the output file (one input only); a name ending in .flac
                        writes FLAC unless --format says otherwise. A device or a
                        named pipe is written into directly (with --force, as for
                        any existing output)
  -o -                  the audio to standard output (never to a terminal); the
                        report and the progress go to standard error
  --out-dir DIR         folder for the outputs, named after the inputs with the
                        output format's extension; created when missing
  --format FORMAT       wav16, wav24 (default), wav32f (32-bit float) or flac (24-bit)
  -f, --force           replace existing outputs (the old file stays intact until
                        the new one is complete, and its permissions pass to the new
                        one); an input is never replaced

Settings, applied in this order:
  --state FILE          a saved plug-in state, or the application's settings file
  --preset NAME         a factory preset: "Strings Clarity", "Brass Control",
                        "Trailer Impact" or "Dialogue Space"
  --set ID=VALUE        one parameter, repeatable; plain units (dB, Hz, ms, %),
                        a choice by name or index, on/off/true/false/1/0 for switches
                        (e.g. --set band3Gain=-2.5 --set processing=Mid)

Key input:
  --key FILE            the key (side-chain) input of every input file, for the
                        bands set to follow it (--set band3Sidechain=on). Read as
                        the inputs are (a WAV, AIFF, FLAC or Ogg Vorbis file, never
                        standard input), streamed alongside each input: mono
                        (feeding both sides) or stereo, at the input's sample rate.
                        A key shorter than an input goes on as silence (the report
                        says where it ended); a longer one is cut. It must be
                        neither an input nor the output. Without --key, a band
                        that follows the key hears silence
  --listen N            writes what band N (1 to 12) hears alone instead of the
                        processed sound: the band-pass at its frequency and Q that
                        its detector hears (of the key, when it follows the key),
                        at unity gain on both channels, without the master chain
                        and the loudness match; for finding a band's frequency

Processing:
  --block N             frames per processing block (default 512)
  --jobs N              files rendered at the same time (default: one per core)
  --analyse-only        report on the inputs; process and write nothing

Report (stdout; stderr with -o -): integrated loudness (LUFS), loudness range
(LU), sample peak (dBFS) and true peak (dBTP) of every input and output,
measured after EBU R128, and the masking assistant's advice on the output (on
the input with --analyse-only). The advice uses the editor's analysis on the
whole file: the mono sum (L + R) / 2 is cut into consecutive, non-overlapping
runs of 4096 samples (a shorter remainder at the end is left out), each run is
windowed and transformed as the live analyser does, the power of every bin is
averaged over all runs, and the square root of that mean is the magnitude the
advice reads.
  --compare OTHER       compare each output (each input with --analyse-only) with
                        the audio file OTHER (any format and sample rate the
                        inputs may have), whose spectrum is measured the same way:
                        where both are strong in the same third-octave bands and
                        within 6 dB of each other they mask each other, and the
                        report says which track to cut there and by how much
                        ("collisions"). A damaged or missing OTHER fails the run
  --json                one JSON document instead of the text report
  --jsonl               one line of JSON per file instead, written to stdout as
                        soon as that file is done (the lines of several runs
                        concatenate into one report)
  -q, --quiet           no progress bar (it is shown only when stderr is a terminal)
  -h, --help            this text

Exit status: 0 when every file succeeded, 1 when any file failed (the others are
still rendered), 2 for a usage error, 130 or 143 when interrupted (no partial
or damaged file is left behind). A render killed outright (SIGKILL, a power
cut) can leave its hidden .NAME.HOST.PID.RANDOM.partial file beside the
output; the next run writing that output on the same host removes it once
process PID is gone.
)";
}
