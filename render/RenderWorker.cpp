/*
 * Runs each render, each length scan and the --compare measurement in a separate worker process,
 * so a crash or memory exhaustion costs one file rather than the batch. The batch side (run,
 * lengthsOf, measureOtherTrack) starts a WorkerProcess and sends one job message whose first byte
 * names its type. It then reads notes over the socket until the socket closes, waits for the
 * process and turns its exit status into an error when no answer came. workerMain is the worker's
 * entry: it reads that single job and dispatches to renderFile, measureLengths or
 * measureOtherTrack. Every write function has a read counterpart that must take the same fields in
 * the same order.
 */
#include "render/RenderWorker.h"

#include "render/AudioDecoder.h"
#include "render/RenderSettings.h"
#include "render/WorkerProcess.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace RenderWorker
{
namespace
{
// The first byte of every message.
enum MessageType : char
{
    renderJob = 'R',     // batch to worker: render one file
    lengthsJob = 'L',    // batch to worker: open files and tell their lengths
    otherTrackJob = 'C', // batch to worker: measure the other track of --compare
    progressNote = 'p',  // frames in the file, frames done
    temporaryNote = 't', // the temporary file now exists
    reportNote = 'r',    // the file's FileReport; the last message
    lengthNote = 'l',    // the length of one file of a lengths job
    otherTrackNote = 'c' // the other track's spectrum, or why it could not be measured
};

// The constructor writes the type byte first, so every field later appended to `out` follows it,
// and the receiver reads that byte before anything else.
struct Message
{
    explicit Message (MessageType type) { out.writeByte (type); }

    juce::MemoryOutputStream out;
};

bool send (MessageSocket& socket, const Message& message)
{
    return socket.send (message.out.getMemoryBlock());
}

// Doubles travel as their bits: the report prints exactly what the worker measured.
void writeOptional (juce::OutputStream& out, const std::optional<double>& value)
{
    // The value is written even when absent, so every optional takes the same bytes and the reader
    // never needs to branch on the layout.
    out.writeBool (value.has_value());
    out.writeDouble (value.value_or (0.0));
}

std::optional<double> readOptional (juce::InputStream& in)
{
    const bool present = in.readBool();
    const double value = in.readDouble();
    // Both fields are read in every case to stay aligned with writeOptional; the stored double is
    // dropped when the flag is false.
    return present ? std::optional<double> (value) : std::nullopt;
}

// The structured bindings name every member: one added to the struct does not compile
// here until it travels too.
void writeFigures (juce::OutputStream& out, const LoudnessFigures& figures)
{
    const auto& [integrated, range, samplePeak, truePeak, tooShortForRange] = figures;

    for (const auto* value : { &integrated, &range, &samplePeak, &truePeak })
        writeOptional (out, *value);

    out.writeBool (tooShortForRange);
}

LoudnessFigures readFigures (juce::InputStream& in)
{
    LoudnessFigures figures;
    auto& [integrated, range, samplePeak, truePeak, tooShortForRange] = figures;

    for (auto* value : { &integrated, &range, &samplePeak, &truePeak })
        *value = readOptional (in);

    tooShortForRange = in.readBool();
    return figures;
}

// No count is written. The reader fills exactly as many values as its own SpectrumMagnitudes
// holds, so both processes rely on sharing that type.
void writeMagnitudes (juce::OutputStream& out, const SpectrumMagnitudes& magnitudes)
{
    for (const float m : magnitudes)
        out.writeFloat (m);
}

void readMagnitudes (juce::InputStream& in, SpectrumMagnitudes& magnitudes)
{
    for (auto& m : magnitudes)
        m = in.readFloat();
}

void writeRegion (juce::OutputStream& out, const TrackComparison::Region& region)
{
    const auto& [fromHz, toHz, worstCentreHz, thisDb, otherDb, cut, cutDb] = region;
    out.writeDouble (fromHz);
    out.writeDouble (toHz);
    out.writeDouble (worstCentreHz);
    out.writeFloat (thisDb);
    out.writeFloat (otherDb);
    // The cut side travels as one bool that is true for otherTrack. readRegion turns false back
    // into thisTrack, so only those two Track values survive the trip.
    out.writeBool (cut == TrackComparison::Track::otherTrack);
    out.writeInt (cutDb);
}

TrackComparison::Region readRegion (juce::InputStream& in)
{
    TrackComparison::Region region;
    auto& [fromHz, toHz, worstCentreHz, thisDb, otherDb, cut, cutDb] = region;
    fromHz = in.readDouble();
    toHz = in.readDouble();
    worstCentreHz = in.readDouble();
    thisDb = in.readFloat();
    otherDb = in.readFloat();
    cut = in.readBool() ? TrackComparison::Track::otherTrack : TrackComparison::Track::thisTrack;
    cutDb = in.readInt();
    return region;
}

// Far more than the bands a comparison has.
constexpr int maxRegions = 64;

void writeReport (juce::OutputStream& out, const FileReport& report)
{
    const auto& [input, output, inputLoudness, outputLoudness, advice, key, keyNote, listenBand, compare, compareAdvice,
                 collisions, error, interrupted] = report;
    // `compare` is not sent at all, and readReport leaves it as a fresh FileReport has it.
    juce::ignoreUnused (compare); // set by the batch
    out.writeString (input);
    out.writeString (output);
    writeFigures (out, inputLoudness);
    out.writeBool (outputLoudness.has_value());
    // Figures are written even when the output was not measured, using default ones, so the layout
    // stays fixed. The flag before them tells readReport whether to keep them.
    writeFigures (out, outputLoudness.value_or (LoudnessFigures {}));
    out.writeString (advice);
    out.writeString (key);
    out.writeString (keyNote);
    out.writeInt (listenBand);
    out.writeString (compareAdvice);
    out.writeInt ((int) collisions.size());

    for (const auto& region : collisions)
        writeRegion (out, region);

    out.writeString (error);
    out.writeBool (interrupted);
}

// Reads the fields in writeReport's order. The report is refused when the region count is outside
// 0 to maxRegions or when bytes are left over or missing.
std::optional<FileReport> readReport (juce::InputStream& in)
{
    FileReport report;
    auto& [input, output, inputLoudness, outputLoudness, advice, key, keyNote, listenBand, compare, compareAdvice,
           collisions, error, interrupted] = report;
    juce::ignoreUnused (compare);
    input = in.readString();
    output = in.readString();
    inputLoudness = readFigures (in);
    const bool measuredOutput = in.readBool();
    const auto outputFigures = readFigures (in);

    if (measuredOutput)
        outputLoudness = outputFigures;

    advice = in.readString();
    key = in.readString();
    keyNote = in.readString();
    listenBand = in.readInt();
    compareAdvice = in.readString();
    const int numRegions = in.readInt();

    // Checked before the loop, so a corrupt count cannot push an unbounded number of regions.
    if (numRegions < 0 || numRegions > maxRegions)
        return std::nullopt;

    for (int i = 0; i < numRegions; ++i)
        collisions.push_back (readRegion (in));

    error = in.readString();
    interrupted = in.readBool();

    // A message cut short reads as zeros: refuse it rather than report made-up values.
    if (in.getPosition() != in.getTotalLength())
        return std::nullopt;

    return report;
}

// The job for renderFile. Fields must be written in the order renderFile reads them. A default key
// File gives an empty path, which renderFile reads as no key. Settings and the other track are
// each preceded by a presence flag.
juce::MemoryBlock renderJobFor (const juce::String& inputName, const juce::File& input, const juce::File& output,
                                const RenderJob::Config& config)
{
    const auto& [format, blockSize, analyseOnly, force, toStandardOutput, settings, key, keyName, listenBand,
                 compareWith, cancel, temporaryCreated] = config;
    juce::ignoreUnused (cancel, temporaryCreated); // the worker has its own

    Message job (renderJob);
    job.out.writeString (inputName);
    job.out.writeString (input.getFullPathName());
    job.out.writeString (output.getFullPathName());
    job.out.writeInt ((int) format);
    job.out.writeInt (blockSize);
    job.out.writeBool (analyseOnly);
    job.out.writeBool (force);
    job.out.writeBool (toStandardOutput);
    job.out.writeBool (settings != nullptr);

    if (settings != nullptr)
        settings->writeTo (job.out);

    job.out.writeString (key.getFullPathName());
    job.out.writeString (keyName);
    job.out.writeInt (listenBand);
    job.out.writeBool (compareWith != nullptr);

    if (compareWith != nullptr)
    {
        job.out.writeString (compareWith->name);
        job.out.writeDouble (compareWith->sampleRate);
        writeMagnitudes (job.out, compareWith->magnitudes);
    }

    return job.out.getMemoryBlock();
}

// Why a worker that gave no report ended, for the report.
juce::String describeEnd (int status)
{
    if (WIFSIGNALED (status))
    {
        const int signal = WTERMSIG (status);
        const char* abbreviation = ::sigabbrev_np (signal);
        const auto which = "(signal " + juce::String (signal) +
                           (abbreviation != nullptr ? ", SIG" + juce::String (abbreviation) : juce::String()) + ")";

        if (signal == SIGKILL)
            return "the renderer was killed on this file " + which + "; the system may have run out of memory";

        for (const int crash : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS })
            if (signal == crash)
                return "the renderer crashed on this file " + which;

        return "the renderer was stopped on this file " + which;
    }

    // -1 stands for a status that shows neither a normal exit nor a signal.
    return "the renderer ended on this file with exit status " +
           juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : -1) + " before giving a result";
}

// After SIGTERM a worker stops within a block; one that does not is killed.
constexpr double killAfterMs = 10000.0;

// Worker side: renders the file, reporting progress every 100 ms.
int renderFile (juce::InputStream& job, MessageSocket& socket, const std::atomic<bool>& cancel)
{
    const auto inputName = job.readString();
    const juce::File input (job.readString());
    const juce::File output (job.readString());

    RenderJob::Config config;
    config.format = (RenderOptions::Format) job.readInt();
    config.blockSize = job.readInt();
    config.analyseOnly = job.readBool();
    config.force = job.readBool();
    config.toStandardOutput = job.readBool();
    config.cancel = &cancel;

    std::optional<RenderSettings> settings;

    if (job.readBool())
    {
        settings = RenderSettings::readFrom (job);

        if (!settings)
            return 1;

        config.settings = &*settings;
    }

    if (const auto key = job.readString(); key.isNotEmpty())
        config.key = juce::File (key);

    config.keyName = job.readString();
    config.listenBand = job.readInt();

    if (config.listenBand < -1 || config.listenBand >= 12)
        return 1;
    std::optional<OtherTrack> other;

    if (job.readBool())
    {
        other.emplace();
        other->name = job.readString();
        other->sampleRate = job.readDouble();
        readMagnitudes (job, other->magnitudes);
        config.compareWith = &*other;
    }

    // Tells the batch at once when the temporary output exists, so the batch can delete it if this
    // process dies before reporting.
    config.temporaryCreated = [&socket] (const juce::File& file)
    {
        Message note (temporaryNote);
        note.out.writeString (file.getFullPathName());
        send (socket, note);
    };

    JobProgress progress;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;

    std::thread reporter (
        [&]
        {
            // Starts at -2 and -1 so the first poll sends unless progress already holds exactly
            // those values.
            juce::int64 sentTotal = -2, sentDone = -1;
            std::unique_lock<std::mutex> guard (lock);

            // wait_for returns true only once `done` is set, which ends the loop. On each 100 ms
            // timeout it returns false, and progress is sent only if it changed since the last
            // note.
            while (!wake.wait_for (guard, std::chrono::milliseconds (100), [&] { return done; }))
            {
                const auto total = progress.framesTotal.load(), framesDone = progress.framesDone.load();

                if (total == sentTotal && framesDone == sentDone)
                    continue;

                Message note (progressNote);
                note.out.writeInt64 (total);
                note.out.writeInt64 (framesDone);
                send (socket, note);
                sentTotal = total;
                sentDone = framesDone;
            }
        });

    FileReport report;

    try
    {
        report = RenderJob::run (inputName, input, output, config, progress);
    }
    catch (const std::bad_alloc&)
    {
        report.input = inputName;
        report.error = "there was not enough memory to render it";
    }

    {
        // `done` is set under the lock the reporter waits on, so the wake-up cannot be missed
        // between its check and its wait.
        const std::lock_guard<std::mutex> guard (lock);
        done = true;
    }

    wake.notify_one();
    reporter.join();

    Message note (reportNote);
    writeReport (note.out, report);
    return send (socket, note) ? 0 : 1;
}

// Worker side: the length of every file, one message each, in order.
int measureLengths (juce::InputStream& job, MessageSocket& socket, const std::atomic<bool>& cancel)
{
    const int count = job.readInt();

    for (int i = 0; i < count && !cancel.load(); ++i)
    {
        const juce::File file (job.readString());
        juce::String ignored;
        const auto decoder = AudioDecoder::open (file, ignored);

        Message note (lengthNote);
        note.out.writeInt (i);
        note.out.writeInt64 (decoder != nullptr ? decoder->getLengthInFrames() : 0);

        if (!send (socket, note))
            return 1;
    }

    return 0;
}

// Worker side: the other track's spectrum, or the reason it has none.
int measureOtherTrack (juce::InputStream& job, MessageSocket& socket, const std::atomic<bool>& cancel)
{
    // Out of memory becomes the error text sent back. The answer carries either the track or that
    // error, behind a flag that says which.
    const juce::File file (job.readString());
    juce::String error;
    std::optional<OtherTrack> other;

    try
    {
        other = RenderJob::measureOtherTrack (file, &cancel, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "there was not enough memory to read it";
    }

    Message note (otherTrackNote);
    note.out.writeBool (other.has_value());

    if (other)
    {
        note.out.writeString (other->name);
        note.out.writeDouble (other->sampleRate);
        writeMagnitudes (note.out, other->magnitudes);
    }
    else
    {
        note.out.writeString (error);
    }

    return send (socket, note) ? 0 : 1;
}
} // namespace

// Batch side of one file's render. A worker that cannot start, or that ends without a readable
// report, still yields a report naming the input and the reason. Cancelling sends SIGTERM once and
// SIGKILL if the socket is still open 10 s later.
FileReport run (const juce::String& inputName, const juce::File& input, const juce::File& output,
                const RenderJob::Config& config, JobProgress& progress)
{
    progress.started = true;

    // Marks the progress finished on every return path, including the early ones.
    struct FinishOnExit
    {
        JobProgress& p;
        ~FinishOnExit() { p.finished = true; }
    } finishOnExit { progress };

    FileReport report;
    report.input = inputName;
    // Filled before the worker runs, so an error report still shows the key and band. The band is
    // stored one higher: -1 (none) becomes 0, and 0 to 11 become 1 to 12.
    report.key = config.analyseOnly || config.key == juce::File() ? juce::String() : config.keyName; // as RenderJob's
    report.listenBand = config.analyseOnly ? 0 : config.listenBand + 1;
    auto cancelled = [&config] { return config.cancel != nullptr && config.cancel->load(); };

    if (cancelled())
    {
        report.interrupted = true;
        report.error = "interrupted";
        return report;
    }

    WorkerProcess worker (inputName);

    if (worker.getStartError().isNotEmpty())
    {
        report.error = "cannot start a renderer process: " + worker.getStartError();
        return report;
    }

    // A worker that is gone before it has read this tells by how it ended.
    worker.socket().send (renderJobFor (inputName, input, output, config));

    juce::File temporary;
    std::optional<FileReport> result;
    std::vector<juce::MemoryBlock> messages;
    double stopSentAt = 0.0;
    bool killed = false;

    for (bool open = true; open;)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (cancelled() && stopSentAt == 0.0)
        {
            worker.sendSignal (SIGTERM);
            stopSentAt = now;
        }
        else if (stopSentAt != 0.0 && !killed && now - stopSentAt > killAfterMs)
        {
            worker.sendSignal (SIGKILL);
            killed = true;
        }

        // Waits at most 100 ms, so the cancel and kill checks above run about ten times a second.
        // Returns false once the worker's end of the socket is closed.
        open = worker.socket().receive (messages, 100);

        for (const auto& message : messages)
        {
            juce::MemoryInputStream in (message, false);
            const auto type = in.readByte();

            if (type == progressNote)
            {
                progress.framesTotal = in.readInt64();
                progress.framesDone = in.readInt64();
            }
            else if (type == temporaryNote)
            {
                temporary = juce::File (in.readString());
            }
            else if (type == reportNote)
            {
                // A later report would replace an earlier one. A malformed report leaves nothing,
                // and the exit status is then used instead.
                result = readReport (in);
            }
        }

        messages.clear();
    }

    // Called only after the socket has closed, to collect the exit status used by describeEnd.
    const int status = worker.wait();

    if (result)
        return *result;

    // The worker ended without a report, perhaps with its temporary file still there.
    if (temporary != juce::File())
        temporary.deleteFile();

    report.interrupted = cancelled();
    report.error = report.interrupted ? juce::String ("interrupted") : describeEnd (status);
    return report;
}

// Returns one length per input, in order, with 0 for files never answered. A worker that dies is
// replaced by a new one for the files after the one it ended on. If a worker cannot start, the
// scan stops and the remaining lengths stay 0.
std::vector<juce::int64> lengthsOf (const std::vector<juce::File>& inputs, const std::atomic<bool>& cancel)
{
    std::vector<juce::int64> lengths (inputs.size(), 0);

    for (size_t next = 0; next < inputs.size() && !cancel.load();)
    {
        WorkerProcess worker ("lengths");

        if (worker.getStartError().isNotEmpty())
            break;

        Message job (lengthsJob);
        job.out.writeInt ((int) (inputs.size() - next));

        for (auto i = next; i < inputs.size(); ++i)
            job.out.writeString (inputs[i].getFullPathName());

        send (worker.socket(), job);

        size_t answered = 0;
        std::vector<juce::MemoryBlock> messages;

        for (bool open = true; open && !cancel.load();)
        {
            open = worker.socket().receive (messages, 100);

            for (const auto& message : messages)
            {
                juce::MemoryInputStream in (message, false);

                if (in.readByte() != lengthNote)
                    continue;

                // The cast through uint32 turns a negative index into a huge one, which the bound
                // below refuses.
                const auto index = (size_t) (juce::uint32) in.readInt();
                const auto frames = in.readInt64();

                if (index < inputs.size() - next)
                {
                    lengths[next + index] = frames;
                    // Tracks the highest answered index plus one, not a count, so the restart
                    // point does not depend on how many notes arrived.
                    answered = std::max (answered, index + 1);
                }
            }

            messages.clear();
        }

        // Past the file it ended on, if any: that one counts as nothing.
        next += answered + 1;
    }

    return lengths;
}

// Batch side of measuring the --compare track. Cancelling sends SIGTERM only, and the loop runs
// until the socket closes. An answer with bytes left over or missing is dropped.
std::optional<OtherTrack> measureOtherTrack (const juce::File& file, const std::atomic<bool>& cancel,
                                             juce::String& error)
{
    WorkerProcess worker ("compare");

    if (worker.getStartError().isNotEmpty())
    {
        error = "cannot start a renderer process: " + worker.getStartError();
        return std::nullopt;
    }

    Message job (otherTrackJob);
    job.out.writeString (file.getFullPathName());
    send (worker.socket(), job);

    std::optional<OtherTrack> other;
    juce::String refusal;
    bool answered = false;
    std::vector<juce::MemoryBlock> messages;
    bool stopSent = false;

    for (bool open = true; open;)
    {
        if (cancel.load() && !stopSent)
        {
            worker.sendSignal (SIGTERM);
            stopSent = true;
        }

        open = worker.socket().receive (messages, 100);

        for (const auto& message : messages)
        {
            juce::MemoryInputStream in (message, false);

            if (in.readByte() != otherTrackNote)
                continue;

            answered = true;

            if (in.readBool())
            {
                other.emplace();
                other->name = in.readString();
                other->sampleRate = in.readDouble();
                readMagnitudes (in, other->magnitudes);

                if (in.getPosition() != in.getTotalLength())
                    other.reset();
            }
            else
            {
                refusal = in.readString();
            }
        }

        messages.clear();
    }

    const int status = worker.wait();

    if (other)
        return other;

    // The error is chosen in order: cancelled, then the worker's own reason, then how the process
    // ended. For the latter, "on this file" becomes "on it" because the message is about the track
    // being compared.
    if (cancel.load())
        error = "interrupted";
    else if (answered && refusal.isNotEmpty())
        error = refusal;
    else
        error = describeEnd (status).replace ("on this file", "on it");

    return std::nullopt;
}

// Worker entry. argv[2] must hold the socket's descriptor; anything below 3, including text that
// parses to 0, is refused with 2, as are too few arguments. Only the first message is read as the
// job, and an unknown type ends with 1.
int workerMain (int argc, const char* const* argv, const std::atomic<bool>& cancel)
{
    if (argc < 3)
        return 2;

    const int fd = juce::String (argv[2]).getIntValue();

    if (fd < 3)
        return 2;

    // Cleaned up as on Ctrl+C should the batch die; a write to a batch that is gone fails
    // rather than killing this process before it has removed its temporary file.
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    std::signal (SIGPIPE, SIG_IGN);

    MessageSocket socket (fd);
    std::vector<juce::MemoryBlock> messages;

    // A timeout of -1 blocks until the job arrives; a socket closed before any message ends the
    // worker with 1.
    while (messages.empty())
        if (!socket.receive (messages, -1))
            return 1;

    juce::MemoryInputStream job (messages.front(), false);
    const auto type = job.readByte();

    if (type == renderJob)
        return renderFile (job, socket, cancel);

    if (type == lengthsJob)
        return measureLengths (job, socket, cancel);

    if (type == otherTrackJob)
        return measureOtherTrack (job, socket, cancel);

    return 1;
}
} // namespace RenderWorker
