// A JACK client for the application test: connects itself to the application's
// ports, plays a known stereo signal into its inputs and records what comes back from
// its outputs, sample for sample in the same cycles. Uses libjack alone, no JUCE.
//
//     zadidaro_jack_probe <client to test> <seconds> <sent.wav> <received.wav>
//
// The server is the one JACK_DEFAULT_SERVER names. Both files are 32-bit float at the
// server's rate and of the same length: frame n of one was sent in the cycle in which
// frame n of the other arrived. The recording is stereo. When the client to test has key
// inputs (in_3 and in_4), the probe plays a key into them as well, a 1 kHz tone through
// the middle third of the signal, and sent.wav has four channels: the signal, then the key. A short silent tail after
// the signal leaves room for the application's latency. Prints the cycles it saw, the cycles in which the server's
// frame time jumped (dropped cycles) and the server's xrun count.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr double tailSeconds = 0.25;

// The test signal: two tones per channel, different on each side so that Mid and Side
// both carry something, slowly swelling so that level-dependent processing moves, over
// a floor of seeded noise.
std::vector<float> makeSignal (double sampleRate, std::size_t numFrames, std::size_t signalFrames)
{
    std::vector<float> interleaved (numFrames * numChannels, 0.0f);
    std::uint32_t seed = 12345;
    const double twoPi = 6.283185307179586;

    for (std::size_t n = 0; n < signalFrames; ++n)
    {
        const double t = (double) n / sampleRate;
        const double swell = 0.55 + 0.45 * std::sin (twoPi * 1.5 * t);
        double noise[numChannels];

        for (double& v : noise)
        {
            seed = seed * 1664525u + 1013904223u;
            v = (double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0;
        }

        const double left = 0.30 * std::sin (twoPi * 110.0 * t) + 0.12 * std::sin (twoPi * 1000.0 * t);
        const double right = 0.22 * std::sin (twoPi * 165.0 * t) + 0.10 * std::sin (twoPi * 3500.0 * t);
        interleaved[n * numChannels] = (float) (swell * left + 0.03 * noise[0]);
        interleaved[n * numChannels + 1] = (float) (swell * right + 0.03 * noise[1]);
    }

    return interleaved;
}

// The key: a 1 kHz tone, the same on both sides, loud through the middle third of the
// signal and silent elsewhere.
std::vector<float> makeKey (double sampleRate, std::size_t numFrames, std::size_t signalFrames)
{
    std::vector<float> interleaved (numFrames * numChannels, 0.0f);

    for (std::size_t n = signalFrames / 3; n < 2 * signalFrames / 3; ++n)
        interleaved[n * numChannels] = interleaved[n * numChannels + 1] =
            (float) (0.5 * std::sin (6.283185307179586 * 1000.0 * (double) n / sampleRate));

    return interleaved;
}

bool writeWav (const std::string& path, const std::vector<float>& interleaved, std::uint16_t channels,
               std::uint32_t sampleRate)
{
    FILE* f = std::fopen (path.c_str(), "wb");

    if (f == nullptr)
        return false;

    const std::uint32_t dataBytes = (std::uint32_t) (interleaved.size() * sizeof (float));
    const std::uint16_t format = 3, bits = 32, blockAlign = (std::uint16_t) (channels * 4);
    const std::uint32_t fmtBytes = 16, riffBytes = 4 + 8 + fmtBytes + 8 + dataBytes;
    const std::uint32_t byteRate = sampleRate * blockAlign;

    auto put = [f] (const void* data, std::size_t size) { std::fwrite (data, 1, size, f); };
    put ("RIFF", 4);
    put (&riffBytes, 4);
    put ("WAVEfmt ", 8);
    put (&fmtBytes, 4);
    put (&format, 2);
    put (&channels, 2);
    put (&sampleRate, 4);
    put (&byteRate, 4);
    put (&blockAlign, 2);
    put (&bits, 2);
    put ("data", 4);
    put (&dataBytes, 4);
    put (interleaved.data(), dataBytes);
    return std::fclose (f) == 0;
}

// Everything the process callback touches, sized before the client is activated.
struct Probe
{
    jack_client_t* client = nullptr;
    jack_port_t* outputs[numChannels] {};
    jack_port_t* inputs[numChannels] {};
    jack_port_t* keyOutputs[numChannels] {};

    std::vector<float> sent, key; // interleaved stereo
    std::vector<float> received;
    std::size_t numFrames = 0;
    std::size_t position = 0;

    std::atomic<bool> playing { false };
    std::atomic<bool> finished { false };
    std::atomic<int> cycles { 0 };
    std::atomic<int> droppedCycles { 0 };
    std::atomic<int> xruns { 0 };
    jack_nframes_t expectedFrameTime = 0;
    bool haveFrameTime = false;
};

int process (jack_nframes_t nframes, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    float* out[numChannels];
    float* keyOut[numChannels];
    const float* in[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        out[c] = static_cast<float*> (jack_port_get_buffer (probe.outputs[c], nframes));
        keyOut[c] = static_cast<float*> (jack_port_get_buffer (probe.keyOutputs[c], nframes));
        in[c] = static_cast<const float*> (jack_port_get_buffer (probe.inputs[c], nframes));
    }

    const auto frameTime = jack_last_frame_time (probe.client);
    const bool contiguous = !probe.haveFrameTime || frameTime == probe.expectedFrameTime;
    probe.haveFrameTime = true;
    probe.expectedFrameTime = frameTime + nframes;

    if (!probe.playing.load() || probe.finished.load())
    {
        for (int c = 0; c < numChannels; ++c)
        {
            std::memset (out[c], 0, nframes * sizeof (float));
            std::memset (keyOut[c], 0, nframes * sizeof (float));
        }

        return 0;
    }

    probe.cycles.fetch_add (1);

    if (!contiguous)
        probe.droppedCycles.fetch_add (1);

    for (jack_nframes_t i = 0; i < nframes; ++i)
    {
        const std::size_t n = probe.position + i;

        for (int c = 0; c < numChannels; ++c)
        {
            if (n < probe.numFrames)
            {
                out[c][i] = probe.sent[n * numChannels + (std::size_t) c];
                keyOut[c][i] = probe.key[n * numChannels + (std::size_t) c];
                probe.received[n * numChannels + (std::size_t) c] = in[c][i];
            }
            else
            {
                out[c][i] = keyOut[c][i] = 0.0f;
            }
        }
    }

    probe.position += nframes;

    if (probe.position >= probe.numFrames)
        probe.finished.store (true);

    return 0;
}

int onXrun (void* arg)
{
    static_cast<Probe*> (arg)->xruns.fetch_add (1);
    return 0;
}

template <typename Condition>
bool waitFor (double seconds, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}

jack_client_t* openClient (double timeoutSeconds)
{
    jack_client_t* client = nullptr;
    waitFor (timeoutSeconds,
             [&client]
             {
                 jack_status_t status {};
                 client = jack_client_open ("zadidaro probe", JackNoStartServer, &status);
                 return client != nullptr;
             });
    return client;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: %s <client to test> <seconds> <sent.wav> <received.wav>\n", argv[0]);
        return 2;
    }

    const std::string target = argv[1];
    const double seconds = std::atof (argv[2]);

    if (!(seconds > 0.0 && seconds < 600.0))
    {
        std::fprintf (stderr, "probe: the signal lasts between 0 and 600 seconds\n");
        return 2;
    }

    Probe probe;
    probe.client = openClient (30.0);

    if (probe.client == nullptr)
    {
        std::fprintf (stderr, "probe: no JACK server to connect to\n");
        return 1;
    }

    const auto sampleRate = jack_get_sample_rate (probe.client);
    const auto signalFrames = (std::size_t) (seconds * sampleRate);
    probe.numFrames = signalFrames + (std::size_t) (tailSeconds * sampleRate);
    probe.sent = makeSignal (sampleRate, probe.numFrames, signalFrames);
    probe.key = makeKey (sampleRate, probe.numFrames, signalFrames);
    probe.received.assign (probe.sent.size(), 0.0f);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto suffix = std::to_string (c + 1);
        probe.outputs[c] =
            jack_port_register (probe.client, ("out_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        probe.inputs[c] =
            jack_port_register (probe.client, ("in_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        probe.keyOutputs[c] = jack_port_register (probe.client, ("key_out_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                  JackPortIsOutput, 0);

        if (probe.outputs[c] == nullptr || probe.inputs[c] == nullptr || probe.keyOutputs[c] == nullptr)
        {
            std::fprintf (stderr, "probe: cannot register ports\n");
            jack_client_close (probe.client);
            return 1;
        }
    }

    jack_set_process_callback (probe.client, process, &probe);
    jack_set_xrun_callback (probe.client, onXrun, &probe);

    if (jack_activate (probe.client) != 0)
    {
        std::fprintf (stderr, "probe: cannot activate\n");
        jack_client_close (probe.client);
        return 1;
    }

    // The application registers its ports once it has opened the device.
    const bool targetReady = waitFor (
        30.0,
        [&]
        {
            for (int c = 0; c < numChannels; ++c)
                for (const char* kind : { ":in_", ":out_" })
                    if (jack_port_by_name (probe.client, (target + kind + std::to_string (c + 1)).c_str()) == nullptr)
                        return false;

            return true;
        });

    int status = 1;

    // The key inputs, when the client has them (its device has four inputs or more).
    const bool withKey = targetReady && jack_port_by_name (probe.client, (target + ":in_3").c_str()) != nullptr &&
                         jack_port_by_name (probe.client, (target + ":in_4").c_str()) != nullptr;

    if (!targetReady)
    {
        std::fprintf (stderr, "probe: '%s' did not register its ports\n", target.c_str());
    }
    else
    {
        bool connected = true;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto suffix = std::to_string (c + 1);
            connected =
                connected &&
                jack_connect (probe.client, jack_port_name (probe.outputs[c]), (target + ":in_" + suffix).c_str()) ==
                    0 &&
                jack_connect (probe.client, (target + ":out_" + suffix).c_str(), jack_port_name (probe.inputs[c])) == 0;

            if (withKey)
                connected = connected && jack_connect (probe.client, jack_port_name (probe.keyOutputs[c]),
                                                       (target + ":in_" + std::to_string (c + 3)).c_str()) == 0;
        }

        if (!connected)
        {
            std::fprintf (stderr, "probe: cannot connect to '%s'\n", target.c_str());
        }
        else
        {
            // Let the application see its new connections before the signal starts.
            std::this_thread::sleep_for (std::chrono::seconds (1));
            probe.playing.store (true);
            std::printf ("probe: playing%s\n", withKey ? ", with a key into in_3 and in_4" : "");
            std::fflush (stdout);

            if (!waitFor (seconds * 10.0 + 30.0, [&] { return probe.finished.load(); }))
                std::fprintf (stderr, "probe: the server stopped running cycles\n");
            else
                status = 0;
        }
    }

    jack_deactivate (probe.client);
    jack_client_close (probe.client);

    std::printf ("probe: %d cycles, %d dropped, %d xruns\n", probe.cycles.load(), probe.droppedCycles.load(),
                 probe.xruns.load());

    // The signal and the key, interleaved as four channels.
    auto sent = probe.sent;

    if (withKey)
    {
        sent.assign (probe.numFrames * 4, 0.0f);

        for (std::size_t n = 0; n < probe.numFrames; ++n)
            for (std::size_t c = 0; c < 2; ++c)
            {
                sent[n * 4 + c] = probe.sent[n * 2 + c];
                sent[n * 4 + 2 + c] = probe.key[n * 2 + c];
            }
    }

    if (status == 0 &&
        !(writeWav (argv[3], sent, withKey ? 4 : 2, sampleRate) && writeWav (argv[4], probe.received, 2, sampleRate)))
    {
        std::fprintf (stderr, "probe: cannot write the recordings\n");
        status = 1;
    }

    return status;
}
