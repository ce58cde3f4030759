// A JACK client that plays one sine, for the sharing test: gives each instance a sound of
// its own. Uses libjack alone.
//
//     zadidaro_jack_tone <client name> <hz> <port>...
//
// Registers the client with one output, plays a sine at <hz> (-12 dBFS) into it, and
// connects it to each <port> as soon as that port is there (they may belong to clients
// that are still starting), printing "connected <port>" for each. Runs until SIGTERM or
// SIGINT. The server is the one JACK_DEFAULT_SERVER names.

#include <jack/jack.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int)
{
    stopRequested = 1;
}

struct Tone
{
    jack_port_t* port = nullptr;
    double phase = 0.0;     // in cycles
    double increment = 0.0; // cycles per frame
};

int process (jack_nframes_t frames, void* arg)
{
    auto& tone = *static_cast<Tone*> (arg);
    auto* out = static_cast<float*> (jack_port_get_buffer (tone.port, frames));

    for (jack_nframes_t n = 0; n < frames; ++n)
    {
        out[n] = (float) (0.25 * std::sin (6.283185307179586 * tone.phase));
        tone.phase += tone.increment;
        tone.phase -= (double) (long) tone.phase;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <client name> <hz> <port>...\n", argv[0]);
        return 2;
    }

    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);

    jack_status_t status {};
    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, &status);

    if (client == nullptr)
    {
        std::fprintf (stderr, "tone: no JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    Tone tone;
    tone.increment = std::atof (argv[2]) / (double) jack_get_sample_rate (client);
    tone.port = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);

    if (tone.port == nullptr || jack_set_process_callback (client, process, &tone) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "tone: cannot set up the client\n");
        jack_client_close (client);
        return 1;
    }

    std::vector<std::string> waiting (argv + 3, argv + argc);

    while (!stopRequested)
    {
        for (auto it = waiting.begin(); it != waiting.end();)
        {
            const int result = jack_port_by_name (client, it->c_str()) == nullptr
                                   ? -1
                                   : jack_connect (client, jack_port_name (tone.port), it->c_str());

            if (result == 0 || result == EEXIST)
            {
                std::printf ("connected %s\n", it->c_str());
                std::fflush (stdout);
                it = waiting.erase (it);
            }
            else
            {
                ++it;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    jack_client_close (client);
    return 0;
}
