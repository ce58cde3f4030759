#pragma once

#include <array>
#include <cstddef>

// How one parameter is declared. Values are plain (dB, Hz, ms, %): a toggle's default is
// 0 or 1, a choice's default is the index of its choice. For a band field, `id` and
// `name` are the suffixes of "band3Gain" and "Band 3 Gain".
struct ParameterDeclaration
{
    enum class Kind
    {
        number, // a float with a range, step and skew
        toggle, // off (0) or on (1)
        choice  // the index of one of `choices`
    };

    struct Choices
    {
        const char* const* names = nullptr;
        int size = 0;
    };

    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew;
    float defaultValue;
    const char* label;
    Choices choices {};

    static constexpr ParameterDeclaration number (const char* id, const char* name, float start, float end,
                                                  float interval, float skew, float defaultValue, const char* label)
    {
        return { id, name, Kind::number, start, end, interval, skew, defaultValue, label };
    }

    static constexpr ParameterDeclaration toggle (const char* id, const char* name, bool defaultValue)
    {
        return { id, name, Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, defaultValue ? 1.0f : 0.0f, "" };
    }

    template <size_t N>
    static constexpr ParameterDeclaration choice (const char* id, const char* name, const char* const (&names)[N],
                                                  int defaultIndex)
    {
        return {
            id, name, Kind::choice, 0.0f, (float) (N - 1), 1.0f, 1.0f, (float) defaultIndex, "", { names, (int) N }
        };
    }
};

// Every parameter of the product, declared once: its ID, name, range, default, label and,
// for a choice, its choice names. The host parameter order is the order below (the 14
// global parameters, then the ten fields of band 1, of band 2, …, then the fields added
// later, each for band 1 to 12) and must never change: new parameters go at the end.
//
// Everything here is plain constexpr data: the parameter layout the hosts see, the audio
// thread's parameter handles, the engines' default settings, the editor's controls and
// the factory presets are all built from it.
struct ParameterTable
{
    static constexpr int numBands = 12;

    // The global parameters, in host order.
    enum class Global
    {
        input,
        output,
        bypass,
        autogain,
        loudnessMatch,
        processing,
        masterEnabled,
        tone,
        tight,
        body,
        clarity,
        focus,
        drive,
        ceiling
    };

    static constexpr int numGlobals = (int) Global::ceiling + 1;

    // The ten fields of every band, in host order.
    enum BandField
    {
        bandEnabled,
        bandType,
        bandFrequency,
        bandGain,
        bandQ,
        bandDynamic,
        bandThreshold,
        bandRange,
        bandAttack,
        bandRelease,
        numBandFields
    };

    // The band fields added later, each one for all twelve bands in turn after every
    // parameter before it ("band1Placement" … "band12Placement", "band1Sidechain" …).
    enum LaterBandField
    {
        bandPlacement,
        bandSidechain, // the detector hears the key input
        numLaterBandFields
    };

    static constexpr int firstLaterIndex = numGlobals + numBands * numBandFields;
    static constexpr int numParameters = firstLaterIndex + numBands * numLaterBandFields;

    // Band filter types: the indices of a band's Type choice list.
    enum BandType
    {
        bell,
        lowShelf,
        highShelf,
        lowCut,
        highCut,
        notch,
        numBandTypes
    };

    // Channel processing modes: the indices of the `processing` choice list.
    enum ProcessingMode
    {
        stereo,
        mid,
        side,
        numProcessingModes
    };

    // Where a band acts in the stereo image: the indices of a band's Placement choice list.
    // Global follows `processing`.
    enum Placement
    {
        placeGlobal,
        placeStereo,
        placeLeft,
        placeRight,
        placeMid,
        placeSide,
        numPlacements
    };

    using Declaration = ParameterDeclaration;
    using Kind = ParameterDeclaration::Kind;

    static constexpr const char* processingNames[] = { "Stereo", "Mid", "Side" };
    static constexpr const char* bandTypeNames[] = {
        "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch"
    };
    static constexpr const char* placementNames[] = { "Global", "Stereo", "Left", "Right", "Mid", "Side" };

    static constexpr std::array<Declaration, numGlobals> globals { {
        Declaration::number ("input", "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"),
        Declaration::number ("output", "Output", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"),
        Declaration::toggle ("bypass", "Bypass", false),
        Declaration::toggle ("autogain", "Auto Gain", true),
        Declaration::toggle ("loudnessMatch", "Loudness Match", false),
        Declaration::choice ("processing", "Processing", processingNames, stereo),
        Declaration::toggle ("masterEnabled", "Master Chain", true),
        Declaration::number ("tone", "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"),
        Declaration::number ("tight", "Low Tightness", 0.0f, 100.0f, 0.1f, 1.0f, 35.0f, "%"),
        Declaration::number ("body", "Body", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%"),
        Declaration::number ("clarity", "Clarity", 0.0f, 100.0f, 0.1f, 1.0f, 15.0f, "%"),
        Declaration::number ("focus", "Focus", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%"),
        Declaration::number ("drive", "Drive", 0.0f, 100.0f, 0.1f, 1.0f, 10.0f, "%"),
        Declaration::number ("ceiling", "Limiter Ceiling", -3.0f, -0.1f, 0.01f, 1.0f, -1.0f, "dB"),
    } };

    // The master chain's six character controls, in the order the editor shows them and
    // a preset lists them.
    static constexpr std::array<Global, 6> masterControls { Global::tone,    Global::tight, Global::body,
                                                            Global::clarity, Global::focus, Global::drive };

    // What each band starts as; every other field starts the same in every band.
    struct BandStart
    {
        bool enabled;
        BandType type;
        float frequency;
    };

    static constexpr std::array<BandStart, numBands> bandStarts { {
        { true, lowCut, 30.0f },
        { true, bell, 60.0f },
        { true, bell, 120.0f },
        { true, highShelf, 250.0f },
        { false, bell, 500.0f },
        { false, bell, 1000.0f },
        { false, bell, 2000.0f },
        { false, bell, 4000.0f },
        { false, bell, 8000.0f },
        { false, bell, 12000.0f },
        { false, bell, 16000.0f },
        { false, bell, 20000.0f },
    } };

    // The band fields. Their defaults are those of a band on its own (off, a bell at
    // 1 kHz); band (b, f) gives band b its own Enabled, Type and Frequency from bandStarts.
    static constexpr std::array<Declaration, numBandFields> bandFields { {
        Declaration::toggle ("Enabled", "Enabled", false),
        Declaration::choice ("Type", "Type", bandTypeNames, bell),
        Declaration::number ("Frequency", "Frequency", 10.0f, 30000.0f, 0.0f, 0.22f, 1000.0f, "Hz"),
        Declaration::number ("Gain", "Gain", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, "dB"),
        Declaration::number ("Q", "Q", 0.1f, 30.0f, 0.0f, 0.25f, 0.7071f, ""),
        Declaration::toggle ("Dynamic", "Dynamic", false),
        Declaration::number ("Threshold", "Threshold", -72.0f, 0.0f, 0.1f, 1.0f, -24.0f, "dB"),
        Declaration::number ("Range", "Dynamic Range", -18.0f, 18.0f, 0.1f, 1.0f, -6.0f, "dB"),
        Declaration::number ("Attack", "Attack", 1.0f, 200.0f, 0.1f, 0.4f, 20.0f, "ms"),
        Declaration::number ("Release", "Release", 20.0f, 2000.0f, 1.0f, 0.35f, 250.0f, "ms"),
    } };

    static constexpr std::array<Declaration, numLaterBandFields> laterBandFields { {
        Declaration::choice ("Placement", "Placement", placementNames, placeGlobal),
        Declaration::toggle ("Sidechain", "Side-chain", false),
    } };

    static constexpr const Declaration& global (Global g) { return globals[(size_t) g]; }

    // Band b's declaration of field f (IDs and names still as suffixes), with its default.
    static constexpr Declaration band (int b, BandField f)
    {
        auto d = bandFields[(size_t) f];
        const auto& start = bandStarts[(size_t) b];

        if (f == bandEnabled)
            d.defaultValue = start.enabled ? 1.0f : 0.0f;
        else if (f == bandType)
            d.defaultValue = (float) start.type;
        else if (f == bandFrequency)
            d.defaultValue = start.frequency;

        return d;
    }

    // The host index of a parameter.
    static constexpr int indexOf (Global g) { return (int) g; }
    static constexpr int indexOf (int b, BandField f) { return numGlobals + b * numBandFields + f; }
    static constexpr int indexOf (int b, LaterBandField f) { return firstLaterIndex + f * numBands + b; }

    // The band of host index i, or -1 for a global parameter.
    static constexpr int bandOf (int i)
    {
        return i < numGlobals        ? -1
               : i < firstLaterIndex ? (i - numGlobals) / numBandFields
                                     : (i - firstLaterIndex) % numBands;
    }

    // The declaration behind host index i (band IDs and names as suffixes).
    static constexpr Declaration at (int i)
    {
        return i < numGlobals ? globals[(size_t) i]
               : i < firstLaterIndex
                   ? band ((i - numGlobals) / numBandFields, (BandField) ((i - numGlobals) % numBandFields))
                   : laterBandFields[(size_t) ((i - firstLaterIndex) / numBands)];
    }

    static constexpr float defaultOf (Global g) { return global (g).defaultValue; }
    static constexpr bool defaultIsOn (Global g) { return global (g).defaultValue > 0.5f; }
};

static_assert (ParameterTable::globals.back().id != nullptr && ParameterTable::bandFields.back().id != nullptr &&
                   ParameterTable::laterBandFields.back().id != nullptr,
               "every parameter is declared");
