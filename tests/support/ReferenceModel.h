#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// A literal, per-sample reference model of the processor's documented behaviour, written
// from that description and not from the product's code: it reads every parameter by its
// string ID on every block, designs every filter through the allocating
// juce::dsp::IIR::Coefficients<float> factories, runs juce::dsp::IIR::Filter<float>
// sample by sample in the literal band-inside-sample order, recomputes every exp per
// sample and sums energies one sample after another.
//
// No control change jumps, and the model says how, step by step:
// - A band's type, gain, frequency and Q are "design values" that follow the parameters
//   at the control points (after every 32nd equaliser frame): gain in steps of a fixed
//   number of dB, frequency and Q by a fixed factor, each sized so that the full range
//   takes 20 ms; a type change jumps at once. The filters are designed only there, from
//   the design values, and at a snap (all design values at their targets at once): the
//   first block after a preparation and the first after a loaded state (stateLoaded()).
// - Switches fade over 10 ms between the way before and the way after: the bypass (dry
//   against processed), the master chain (its input against its output) and the
//   equaliser's switch set (processing mode and the twelve band switches), for which the
//   old way runs on its own copy of the band filter states during the fade. A switch
//   flipped back during a fade reverses it from the mix as it stands; an equaliser change
//   that matches neither way waits until the running fade is over. Fading into bypass,
//   the whole processing (loudness match included) runs only to the end of the fade, and
//   fading the master chain out, the chain does; the block's later frames pass unchanged.
//
// It carries the processor's three safeguards, because the product must match them:
// the loudness step is scaled by the block's duration relative to 2048 frames at 44.1 kHz,
// gain ramps ignore a new target approximately equal to the current one (JUCE 8), and
// (not modelled here) non-finite input is repaired.
//
// The tanh of the master chain, and the log10 and dB-to-gain of the dynamic bands, are
// parameters, so the comparison tests can run the model with the product's own fast
// functions (bit-exact comparison of everything else) or with the C library's and JUCE's.
//
// What comparing the product with it catches: any change in the output, down to the last
// bit, that comes from how the product is made fast. That is SIMD lanes mixed up or left
// holding stale state, the wavefront's delays and its hand-over of filter state from one
// block to the next, the splitting of a block into chunks, output that depends on the
// host's block size (the tests use random sizes, 1 and odd sizes included), a design cache
// that keeps a stale filter, and a parameter handle wired to the wrong parameter (the model
// looks every parameter up by its string ID). For the smooth changes: a move that starts,
// steps or stops at the wrong control point or lands off its target, a design made at a
// block start, a fade weight off by one frame, a fade that restarts instead of reversing,
// forgets its position over a block of zero frames, or takes a change that should wait,
// the old way's filter states shared with the new way or a newly enabled band's state
// not cleared, and a fade that does not advance over frames without channels.
//
// What it cannot catch: a misreading of the intended behaviour that the model shares with
// the product. Both follow the same description with the same formulas and constants, and
// both design their filters with JUCE's code, so a wrong constant or a misread rule gives
// the same wrong output in both. Nor does it check what it leaves out: the repair of
// non-finite input, the analysers and the editor.
class ReferenceModel
{
public:
    struct Maths
    {
        float (*tanh) (float);
        float (*log10) (float);          // a dynamic band's envelope in dB
        float (*decibelsToGain) (float); // a dynamic band's gain factor
    };

    // The product's functions (dsp/Tanh.h, dsp/DecibelMath.h), and the C library's and JUCE's.
    static Maths productMaths();
    static Maths libraryMaths();

    explicit ReferenceModel (juce::AudioProcessorValueTreeState& tree, Maths maths);

    // sampleRate doubles as the host rate that the loudness match reads through getSampleRate().
    void prepare (double sampleRate);

    // One block; hostBypassed as in the processor's processBlockBypassed.
    // `key`: the key input for bands whose side-chain is on (nullptr: none, silence).
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed = false,
                  const juce::AudioBuffer<float>* key = nullptr);

    // A state was just loaded into the tree: the next update snaps every band.
    void stateLoaded();

    // Listening to a band (0 to 11) or to the whole sound (-1), taken at the next block
    // start: the output is what the band's detector hears, through a band-pass of its own
    // with the detector's design, on both channels, fading over 10 ms as the switches do
    // (a change back during a fade reverses it, another change waits). Where only a band is
    // heard, the master chain and the loudness match do not run (the loudness gain holds
    // its value on the equaliser's input) and the equaliser runs on.
    void listenTo (int band);

    // Running state, for comparison.
    std::array<float, 12> envelopes {}, dynamicGainDb {};
    float lowEnvelope = 0.0f;
    float loudnessOffsetDb = 0.0f, inputMeanSquare = 0.0f, outputMeanSquare = 0.0f;

    // How often each kind of fade event has happened since construction, so that a test
    // can tell that its session reached them.
    struct Events
    {
        int eqFades = 0, eqReversals = 0, eqDeferrals = 0, bypassFades = 0, bypassReversals = 0, masterFades = 0,
            masterReversals = 0, reversalsAtStart = 0, snaps = 0, typeSnaps = 0, listenFades = 0, listenReversals = 0,
            listenDeferrals = 0, listenBandToBand = 0;

        Events& operator+= (const Events& o);
    };
    Events events;

private:
    struct Band
    {
        bool enabled = false, dynamic = false;
        int type = 0;
        float frequency = 1000.0f, gain = 0.0f, q = 0.7071f, threshold = -24.0f, range = -6.0f, attack = 20.0f,
              release = 250.0f;
        // 0 Global (the processing mode), 1 Stereo, 2 Left, 3 Right, 4 Mid, 5 Side.
        int placement = 0;
        bool sidechain = false; // the detector hears the key
    };

    struct EqSnapshot
    {
        float input = 0.0f, output = 0.0f;
        bool bypass = false, autogain = false, loudnessMatch = false;
        int processing = 0;
        std::array<Band, 12> bands {};
    };

    struct MasterSnapshot
    {
        bool enabled = true;
        float tone = 0.0f, tight = 35.0f, body = 20.0f, clarity = 15.0f, focus = 20.0f, drive = 10.0f, ceiling = -1.0f;
    };

    // What a band's filter is designed from; it moves towards the band's targets.
    struct Design
    {
        int type = 0;
        float gain = 0.0f, frequency = 1000.0f, q = 0.7071f;
    };

    // The processing mode and the band switches and placements the equaliser's chain runs with.
    struct Switches
    {
        int processing = 0;
        std::array<bool, 12> enabled {};
        std::array<int, 12> placement {};

        bool operator== (const Switches& o) const
        {
            return processing == o.processing && enabled == o.enabled && placement == o.placement;
        }
        bool operator!= (const Switches& o) const { return !(*this == o); }
    };

    // A 10 ms crossfade from an old way to a new one: the new way's weight at each frame.
    struct Fade
    {
        int length = 1, done = 0;
        float from = 0.0f;
        bool running = false;

        // A fresh fade, or the running one reversed from the mix as it stands.
        void start();
        float weight() const;
        void advance();
    };

    using Filter = juce::dsp::IIR::Filter<float>;
    using FilterSet = std::array<std::array<Filter, 12>, 2>; // [path][band]

    float value (const juce::String& id) const;
    EqSnapshot readEq() const;
    MasterSnapshot readMaster() const;
    Design target (int band) const;
    void snap (int band);
    void move (int band);
    void eqUpdate (const EqSnapshot& s);
    void switchUpdate (const Switches& wanted);
    void designBand (int band);
    void designDetector (int band);
    void countFrame();
    void masterSetSettings (const MasterSnapshot& s);
    void eqLoop (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* key);
    void detectorInput (int band, bool two, float L, float R, float KL, float KR, float& inL, float& inR) const;
    void listenUpdate();
    void listenMix (juce::AudioBuffer<float>& buffer);
    void runWay (const Switches& way, FilterSet& filters, float L, float R, float raw0, float raw1, float gOut,
                 bool two, float& y0, float& y1);
    void masterStage (juce::AudioBuffer<float>& buffer);
    void masterLoop (juce::AudioBuffer<float>& buffer);
    static void setTarget (juce::SmoothedValue<float>& v, float target);
    static void copyState (Filter& from, Filter& to);
    static void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& other, bool bufferIsNew,
                     Fade& fade);

    juce::AudioProcessorValueTreeState& tree;
    Maths maths;

    // Two sets of band filter states: the current way's (index `current`) and, during an
    // equaliser fade, the old way's. Every filter of a band and path shares one
    // coefficient object, so both ways run the same designs.
    std::array<FilterSet, 2> bandFilters;
    int current = 0;
    FilterSet detectorFilters;
    EqSnapshot eqSettings;
    std::array<Design, 12> designs {};
    bool snapPending = true;
    bool freshStart = true; // the next block is the first after preparation
    float gainStep = 0.0f, frequencyFactor = 1.0f, qFactor = 1.0f;
    Switches switches, oldSwitches;
    Fade eqFade;
    double eqRate = 44100.0;
    long long eqFrames = 0;
    juce::SmoothedValue<float> inputGain, outputGain;

    std::array<Filter, 2> lowSplit, bodyPeak, clarityShelf, toneLowShelf, toneHighShelf;
    double masterRate = 44100.0;
    MasterSnapshot masterSettings;
    bool masterOn = true;
    Fade masterFade;

    bool bypassOn = true; // the bypass target: on = processing
    Fade bypassFade;

    juce::SmoothedValue<float> loudnessGain;
    double hostRate = 0.0;

    // Listening: the band asked for, the band heard (-1: the whole sound) and during a fade
    // the band faded from, each band in play on its own pair of filters (the heard one's is
    // listenFilters[heardSlot]), sharing its detector's coefficient object; the block's
    // listened signals [path][frame], and how many frames the faded-from band runs.
    int listenWanted = -1, heard = -1, faded = -1, heardSlot = 0, fadedFrames = 0;
    Fade listenFade;
    std::array<std::array<Filter, 2>, 2> listenFilters;
    std::array<std::vector<float>, 2> heardSignal, fadedSignal;
};
