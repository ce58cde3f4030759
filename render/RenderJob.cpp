#include "render/RenderJob.h"

#include "dsp/SignalChain.h"
#include "render/AudioDecoder.h"
#include "render/IntegerSampleWriter.h"
#include "render/RenderSettings.h"
#include "render/SpectrumAverage.h"
#include "render/StreamingWavWriter.h"
#include "state/ParameterValues.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Forwards to a file and remembers any failure, including the final flush (which
// syncs the file to disk), so that a full disk can never pass for a finished file.
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, juce::String& failure)
        : out (file, writeBufferSize)
        , error (failure)
    {
        if (out.failedToOpen())
            error = out.getStatus().getErrorMessage();
    }

    ~CheckedFileStream() override
    {
        out.flush();

        if (out.getStatus().failed() && error.isEmpty())
            error = out.getStatus().getErrorMessage();
    }

    // Large writes: far fewer system calls for a long file.
    static constexpr size_t writeBufferSize = 1 << 20;

    void flush() override { out.flush(); }
    bool setPosition (juce::int64 pos) override { return out.setPosition (pos); }
    juce::int64 getPosition() override { return out.getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (out.write (data, numBytes))
            return true;

        if (error.isEmpty())
            error = out.getStatus().failed() ? out.getStatus().getErrorMessage()
                                             : juce::String ("not all data could be written (is the disk full?)");

        return false;
    }

private:
    juce::FileOutputStream out;
    juce::String& error;
};

// Writes front to back into a descriptor that may not seek (a pipe, a device, standard
// output) and remembers any failure. Waits for a slow reader in short steps, so that Ctrl+C
// or SIGTERM is noticed even while nothing reads.
class ForwardStream final : public juce::OutputStream
{
public:
    ForwardStream (int descriptor, bool closeAtEnd, const std::atomic<bool>* cancelFlag, juce::String& failure)
        : fd (descriptor)
        , owned (closeAtEnd)
        , cancel (cancelFlag)
        , error (failure)
    {
        struct stat info;
        // Into a pipe, a write of at most PIPE_BUF bytes never blocks once poll() says it may go.
        if (::fstat (fd, &info) == 0 && !S_ISREG (info.st_mode))
            chunk = PIPE_BUF;

        buffer.reserve (bufferSize);
    }

    ~ForwardStream() override
    {
        flush();

        if (owned && ::close (fd) != 0 && error.isEmpty())
            error = std::strerror (errno);
    }

    // Runs once on the first bytes before they go out: the place to put into a header a
    // value that a writer for seekable files fills in only at the end.
    std::function<void (juce::uint8* data, size_t size)> fixHead;

    void flush() override
    {
        if (fixHead != nullptr)
        {
            fixHead (buffer.data(), buffer.size());
            fixHead = nullptr;
        }

        send (buffer.data(), buffer.size());
        buffer.clear();
    }

    juce::int64 getPosition() override { return position; }

    // There is no going back. A writer that tries means to patch bytes already sent, so
    // what it writes from then on is dropped rather than appended to the end.
    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition == position)
            return true;

        seekRefused = true;
        return false;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (seekRefused)
            return true;

        auto* bytes = static_cast<const juce::uint8*> (data);
        position += (juce::int64) numBytes;

        while (numBytes > 0 && error.isEmpty())
        {
            const auto n = std::min (numBytes, bufferSize - buffer.size());
            buffer.insert (buffer.end(), bytes, bytes + n);
            bytes += n;
            numBytes -= n;

            if (buffer.size() == bufferSize)
                flush();
        }

        return error.isEmpty();
    }

private:
    void send (const juce::uint8* data, size_t size)
    {
        while (size > 0 && error.isEmpty())
        {
            pollfd ready { fd, POLLOUT, 0 };

            if (::poll (&ready, 1, 100) <= 0)
            {
                if (cancel != nullptr && cancel->load())
                    error = "interrupted";

                continue;
            }

            const auto n = ::write (fd, data, std::min (size, chunk));

            if (n >= 0)
            {
                data += n;
                size -= (size_t) n;
            }
            else if (errno == EPIPE)
            {
                error = "its reader has closed it";
            }
            else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            {
                error = std::strerror (errno);
            }
        }
    }

    static constexpr size_t bufferSize = 1 << 20;

    const int fd;
    const bool owned;
    const std::atomic<bool>* cancel;
    juce::String& error;
    size_t chunk = bufferSize;
    std::vector<juce::uint8> buffer;
    juce::int64 position = 0;
    bool seekRefused = false;
};

// The FLAC encoder leaves the stream's length in its STREAMINFO block at 0 (unknown) and
// fills it in by seeking back at the end. On a stream that cannot seek it goes in before
// the start leaves: the 36-bit sample count from the low half of the block's 14th byte.
void putFlacLength (juce::uint8* data, size_t size, juce::int64 numFrames)
{
    constexpr size_t at = 4 /* "fLaC" */ + 4 /* block header */ + 13;

    if (size < at + 5 || std::memcmp (data, "fLaC", 4) != 0 || (data[4] & 0x7f) != 0)
        return;

    const auto n = (juce::uint64) numFrames;
    data[at] = (juce::uint8) ((data[at] & 0xf0) | ((n >> 32) & 0x0f));

    for (int i = 1; i <= 4; ++i)
        data[at + (size_t) i] = (juce::uint8) (n >> (32 - 8 * i));
}

int bitsPerSampleOf (RenderOptions::Format format)
{
    using Format = RenderOptions::Format;
    return format == Format::wav16 ? 16 : format == Format::wav32f ? 32 : 24;
}

// The encoder for `format`. Given the length in frames, a WAV goes front to back, for a
// stream that cannot seek.
std::unique_ptr<juce::AudioFormatWriter> createWriter (RenderOptions::Format format, juce::OutputStream* stream,
                                                       double sampleRate, int numChannels,
                                                       std::optional<juce::int64> streamLength = {})
{
    using Format = RenderOptions::Format;
    juce::AudioFormatWriter* writer = nullptr;

    if (streamLength.has_value() && format != Format::flac)
        writer = new StreamingWavWriter (stream, sampleRate, numChannels, bitsPerSampleOf (format), *streamLength);
    else if (format == Format::flac)
    {
        juce::FlacAudioFormat flac;
        writer = flac.createWriterFor (stream, sampleRate, (unsigned) numChannels, 24, {}, 5);
    }
    else
    {
        juce::WavAudioFormat wav;
        writer = wav.createWriterFor (stream, sampleRate, (unsigned) numChannels, bitsPerSampleOf (format), {}, 0);
    }

    return std::unique_ptr<juce::AudioFormatWriter> (writer);
}

// This host's name as it appears in the names of temporary files.
const juce::String& hostName()
{
    static const juce::String name = []
    {
        char raw[256] = {};

        if (::gethostname (raw, sizeof (raw) - 1) != 0 || raw[0] == 0)
            return juce::String ("localhost");

        juce::String kept;

        for (const char* c = raw; *c != 0; ++c)
            kept += juce::CharacterFunctions::isLetterOrDigit (*c) || *c == '-' || *c == '.' ? *c : '_';

        return kept;
    }();

    return name;
}

// Temporary files of a render of `output` are named ".NAME.HOST.PID.RANDOM.partial": the
// host and process that write it, so that what a killed render leaves can be told apart
// from the file of a render still at work.
juce::String temporaryPrefix (const juce::File& output)
{
    return "." + output.getFileName() + ".";
}

// A temporary file of a render of `output` on this host whose process is gone.
bool isLeftoverOfADeadRender (const juce::String& name, const juce::File& output)
{
    const auto prefix = temporaryPrefix (output);
    const juce::String suffix (".partial");

    if (!name.startsWith (prefix) || !name.endsWith (suffix))
        return false;

    const auto middle = name.substring (prefix.length(), name.length() - suffix.length()); // HOST.PID.RANDOM
    const auto random = middle.fromLastOccurrenceOf (".", false, false);
    const auto hostAndPid = middle.upToLastOccurrenceOf (".", false, false);
    const auto pid = hostAndPid.fromLastOccurrenceOf (".", false, false);
    const auto host = hostAndPid.upToLastOccurrenceOf (".", false, false);

    if (host != hostName() || random.isEmpty() || !random.containsOnly ("0123456789abcdef") || pid.isEmpty() ||
        pid.length() > 9 || !pid.containsOnly ("0123456789") || host.length() + pid.length() + 1 != hostAndPid.length())
        return false;

    // Signal 0 only asks whether the process exists; a process of another user exists too.
    return ::kill ((pid_t) pid.getIntValue(), 0) != 0 && errno == ESRCH;
}

// Removes what killed renders of `output` on this host left beside it.
void removeLeftoversBeside (const juce::File& output)
{
    const auto folder = output.getParentDirectory();
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());

    if (dir == nullptr)
        return;

    // A folder of a large batch holds many files: most are passed over on their first bytes.
    const auto prefix = temporaryPrefix (output).toStdString();
    juce::StringArray leftovers;

    while (const auto* entry = ::readdir (dir))
    {
        if (std::strncmp (entry->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;

        const auto name = juce::String::fromUTF8 (entry->d_name);

        if (isLeftoverOfADeadRender (name, output))
            leftovers.add (name);
    }

    ::closedir (dir);

    for (const auto& name : leftovers)
        ::unlink (folder.getChildFile (name).getFullPathName().toRawUTF8());
}

// An empty file of our own beside `output`, created exclusively.
juce::File createTemporaryBeside (const juce::File& output, juce::String& error)
{
    const auto folder = output.getParentDirectory();
    const auto stem = temporaryPrefix (output) + hostName() + "." + juce::String ((int) ::getpid()) + ".";

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = stem + juce::String::toHexString (juce::Random().nextInt()).paddedLeft ('0', 8) + ".partial";
        const auto candidate = folder.getChildFile (name);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }

        if (errno != EEXIST)
        {
            error = "cannot create a file in " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
            return {};
        }
    }

    error = "cannot create a temporary file in " + folder.getFullPathName();
    return {};
}

// The file `temporary` replaces keeps its permissions, and its owner and group as far as
// this process may set them. A new output keeps the mode it was created with (0666 less
// the umask).
void takeOverAttributes (const juce::File& temporary, const juce::File& replaced)
{
    struct stat old;

    if (::stat (replaced.getFullPathName().toRawUTF8(), &old) != 0 || !S_ISREG (old.st_mode))
        return;

    const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return;

    // Best effort: not every file system or user may set each of them; the group alone
    // may be settable where the owner is not.
    if (::fchown (fd, old.st_uid, old.st_gid) != 0)
        juce::ignoreUnused (::fchown (fd, (uid_t) -1, old.st_gid));

    juce::ignoreUnused (::fchmod (fd, old.st_mode & 0777));
    ::close (fd);
}

// Why `output`, as it stands, cannot be written; empty when it can.
juce::String refusalOf (const juce::File& output, bool force)
{
    const auto path = output.getFullPathName();
    struct stat info;

    if (::stat (path.toRawUTF8(), &info) != 0)
        return {}; // a new file

    if (S_ISDIR (info.st_mode))
        return "the output " + path + " is a folder";

    if (S_ISBLK (info.st_mode) || S_ISSOCK (info.st_mode))
        return "the output " + path + " is a " + (S_ISBLK (info.st_mode) ? "block device" : "socket") +
               "; write to a file, a named pipe or a character device";

    if (force)
        return {};

    if (S_ISREG (info.st_mode))
        return "the output " + path + " exists (use --force to replace it)";

    return "the output " + path + " is an existing " + (S_ISFIFO (info.st_mode) ? "named pipe" : "device") +
           " (use --force to write into it)";
}

// Opens an existing output that is not a regular file, to write straight into it. Never
// waits: a named pipe that nothing reads is an error at once.
int openDirectly (const juce::File& output, juce::String& error)
{
    const auto path = output.getFullPathName();
    struct stat info;
    const bool isPipe = ::stat (path.toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        error = errno == ENXIO && isPipe ? "nothing reads from the named pipe " + path
                                         : "cannot open " + path + ": " + juce::String (std::strerror (errno));
        return -1;
    }

    if (::fstat (fd, &info) != 0 || S_ISREG (info.st_mode) || S_ISDIR (info.st_mode) || S_ISBLK (info.st_mode))
    {
        ::close (fd);
        error = "the output " + path + " changed while it was being opened";
        return -1;
    }

    if (const int flags = ::fcntl (fd, F_GETFL); flags >= 0)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);

    return fd;
}

// Moves the finished temporary file to `output`. Without `replace` this never replaces a
// file that appeared in the meantime: the hard link fails if the name is taken.
bool moveIntoPlace (const juce::File& temporary, const juce::File& output, bool replace, juce::String& error)
{
    const auto from = temporary.getFullPathName().toStdString();
    const auto to = output.getFullPathName().toStdString();

    if (replace)
    {
        if (std::rename (from.c_str(), to.c_str()) == 0)
            return true;

        error = "cannot move the finished file into place: " + juce::String (std::strerror (errno));
        return false;
    }

    if (::link (from.c_str(), to.c_str()) == 0)
    {
        ::unlink (from.c_str());
        return true;
    }

    if (errno == EEXIST)
    {
        error = "the output " + output.getFullPathName() + " appeared while rendering; it was left as it is";
        return false;
    }

    // A file system without hard links: a plain move, after one more look.
    if (!output.exists() && std::rename (from.c_str(), to.c_str()) == 0)
        return true;

    error = "cannot move the finished file into place: " + juce::String (std::strerror (errno));
    return false;
}

// The output while it is written: an encoder on a temporary file beside the destination,
// removed on every path unless commit() moved it into place. A destination that is not a
// regular file, and standard output, are written straight into instead.
class PendingOutput
{
public:
    PendingOutput (const juce::File& destinationFile, bool toStandardOutput, RenderOptions::Format format,
                   double sampleRate, int numChannels, juce::int64 numFrames, const std::atomic<bool>* cancel)
        : destination (destinationFile)
        , name (toStandardOutput ? juce::String ("standard output") : destinationFile.getFileName())
    {
        std::unique_ptr<juce::OutputStream> stream;
        std::optional<juce::int64> streamLength;
        struct stat info;

        if (toStandardOutput ||
            (::stat (destination.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG (info.st_mode)))
        {
            const int fd = toStandardOutput ? STDOUT_FILENO : openDirectly (destination, error);

            if (fd < 0)
                return;

            auto forward = std::make_unique<ForwardStream> (fd, !toStandardOutput, cancel, writeError);

            if (format == RenderOptions::Format::flac)
                forward->fixHead = [numFrames] (juce::uint8* data, size_t size)
                { putFlacLength (data, size, numFrames); };

            stream = std::move (forward);
            streamLength = numFrames;
            direct = true;

            if (!toStandardOutput)
                name = destination.getFullPathName(); // "/dev/full", not "full"
        }
        else
        {
            removeLeftoversBeside (destination);
            temporary = createTemporaryBeside (destination, error);

            if (temporary == juce::File())
                return;

            stream = std::make_unique<CheckedFileStream> (temporary, writeError);

            if (writeError.isNotEmpty())
            {
                error = "cannot write " + temporary.getFullPathName() + ": " + writeError;
                return;
            }
        }

        writer = createWriter (format, stream.get(), sampleRate, numChannels, streamLength);

        if (writer == nullptr)
        {
            error = "the output format cannot hold " + juce::String (numChannels) + " channels at " +
                    juce::String (sampleRate) + " Hz";
            return;
        }

        stream.release(); // now owned by the writer

        if (!writer->isFloatingPoint())
            integers.emplace (numChannels);
    }

    ~PendingOutput()
    {
        writer.reset();

        if (!committed && temporary != juce::File())
            temporary.deleteFile();
    }

    // Empty when the output is ready to be written.
    const juce::String& getError() const noexcept { return error; }

    // The file being written; none when it could not be created.
    const juce::File& getTemporary() const noexcept { return temporary; }

    bool write (const juce::AudioBuffer<float>& block, int numFrames)
    {
        const bool written = integers.has_value() ? integers->write (*writer, block, numFrames)
                                                  : writer->writeFromAudioSampleBuffer (block, 0, numFrames);

        if (written && writeError.isEmpty())
            return true;

        error = "cannot write " + name + ": " +
                (writeError.isNotEmpty() ? writeError : juce::String ("the encoder failed"));
        return false;
    }

    // Completes the output (header, sync to disk) and moves a temporary file into place.
    bool commit (bool replace)
    {
        writer.reset();

        if (writeError.isNotEmpty())
        {
            error = "cannot write " + name + ": " + writeError;
            return false;
        }

        if (direct)
            return committed = true;

        takeOverAttributes (temporary, destination);
        committed = moveIntoPlace (temporary, destination, replace, error);
        return committed;
    }

private:
    juce::File destination, temporary;
    juce::String name, error, writeError;
    std::unique_ptr<juce::AudioFormatWriter> writer; // after writeError, which its stream reports to
    std::optional<IntegerSampleWriter> integers;     // for a format holding integers
    bool direct = false, committed = false;
};

// "44100 Hz"; a rate with a fraction (an AIFF may hold one) keeps it.
juce::String hertz (double rate)
{
    return (rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate)) + " Hz";
}

// "ended at 12.5 s of 60.0 s; silence after": the times with as many decimals as tell
// them apart.
juce::String keyEndNote (juce::int64 keyFrames, juce::int64 inputFrames, double sampleRate)
{
    const double ended = (double) keyFrames / sampleRate, total = (double) inputFrames / sampleRate;
    int decimals = 1;

    while (decimals < 6 && juce::String (ended, decimals) == juce::String (total, decimals))
        ++decimals;

    return "ended at " + juce::String (ended, decimals) + " s of " + juce::String (total, decimals) +
           " s; silence after";
}

// The key input, read alongside the input a block at a time, never whole: the same
// decoder and rules as an input, plus the input's sample rate. Where the key has ended,
// a block gets fewer key frames or none, which the bands hear as silence; what it holds
// past the input's end is never read.
class KeyStream
{
public:
    KeyStream (const juce::File& file, const juce::String& keyName, double inputRate, int blockSize)
        : name (keyName)
    {
        decoder = AudioDecoder::open (file, error);

        if (decoder == nullptr)
        {
            error = "the key " + name + ": " + error;
            return;
        }

        if (decoder->getSampleRate() != inputRate)
        {
            error = "the key " + name + " is at " + hertz (decoder->getSampleRate()) + ", the input at " +
                    hertz (inputRate) + "; the key must have the input's sample rate";
            decoder.reset();
            return;
        }

        buffer.setSize (decoder->getNumChannels(), blockSize);
    }

    // Empty when the key is ready to be read.
    const juce::String& getError() const noexcept { return error; }

    juce::int64 getLengthInFrames() const noexcept { return decoder != nullptr ? decoder->getLengthInFrames() : 0; }

    // The key frames for the input's next `numFrames` frames (at most the buffer's size):
    // fewer, or none, once the key has ended. Nothing when they cannot be read (getError()).
    const juce::AudioBuffer<float>* next (int numFrames)
    {
        const auto n = (int) std::min ((juce::int64) numFrames, getLengthInFrames() - position);

        if (n > 0 && !decoder->read (buffer, n))
        {
            error = "the key " + name + ": " + decoder->getError();
            return nullptr;
        }

        position += n;

        // Read to its end: it must hold nothing the decoder cannot account for, as an input.
        if (position == getLengthInFrames() && !checkedEnd)
        {
            checkedEnd = true;

            if (!decoder->finish())
            {
                error = "the key " + name + ": " + decoder->getError();
                return nullptr;
            }
        }

        block.setDataToReferTo (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        return &block;
    }

private:
    juce::String name, error;
    std::unique_ptr<AudioDecoder> decoder;
    juce::AudioBuffer<float> buffer, block; // block: the frames of buffer that hold key
    juce::int64 position = 0;
    bool checkedEnd = false;
};

// The product's signal path on parameter values of its own, as a plug-in instance in a
// host that bounces offline: the settings are applied, then it is prepared for the file's
// rate and handed the file block by block.
struct Processing
{
    Processing (const RenderSettings* settings, double sampleRate, int listenBand)
    {
        const bool stateLoaded = settings != nullptr && settings->applyTo (values);

        if (stateLoaded)
            chain.stateWasLoaded();

        chain.listenTo (listenBand);
        chain.prepare (sampleRate);
    }

    ParameterValues values;
    const ParameterHandles handles { values.handles() };
    SignalChain chain { handles };
};
} // namespace

FileReport RenderJob::run (const juce::String& inputName, const juce::File& input, const juce::File& output,
                           const Config& config, JobProgress& progress)
{
    FileReport report;
    report.input = inputName;
    progress.started = true;

    struct FinishOnExit
    {
        JobProgress& p;
        ~FinishOnExit() { p.finished = true; }
    } finishOnExit { progress };

    // A failure while Ctrl+C or SIGTERM is pending (a write cut short by it) counts as the
    // interruption it is.
    auto fail = [&report, &config] (const juce::String& message)
    {
        report.error = message;
        report.interrupted = report.interrupted || (config.cancel != nullptr && config.cancel->load());
        return report;
    };

    auto decoder = AudioDecoder::open (input, report.error);

    if (decoder == nullptr)
        return report;

    const int numChannels = decoder->getNumChannels();
    const double sampleRate = decoder->getSampleRate();
    const auto length = decoder->getLengthInFrames();
    progress.framesTotal = length;

    std::optional<PendingOutput> pending;
    std::unique_ptr<Processing> processing;
    std::optional<LoudnessMeter> outputMeter;
    std::optional<KeyStream> key;

    if (!config.analyseOnly)
    {
        report.output = config.toStandardOutput ? juce::String ("-") : output.getFullPathName();

        report.listenBand = config.listenBand + 1;

        if (config.key != juce::File())
        {
            report.key = config.keyName;
            key.emplace (config.key, config.keyName, sampleRate, config.blockSize);

            if (key->getError().isNotEmpty())
                return fail (key->getError());
        }

        if (!config.toStandardOutput)
            if (const auto refusal = refusalOf (output, config.force); refusal.isNotEmpty())
                return fail (refusal);

        pending.emplace (output, config.toStandardOutput, config.format, sampleRate, numChannels, length,
                         config.cancel);

        if (config.temporaryCreated != nullptr && pending->getTemporary() != juce::File())
            config.temporaryCreated (pending->getTemporary());

        if (pending->getError().isNotEmpty())
            return fail (pending->getError());

        processing = std::make_unique<Processing> (config.settings, sampleRate, config.listenBand);
        outputMeter.emplace (numChannels, sampleRate);
    }

    LoudnessMeter inputMeter (numChannels, sampleRate);
    SpectrumAverage spectrum;
    juce::AudioBuffer<float> buffer (numChannels, config.blockSize);
    auto cancelled = [&config] { return config.cancel != nullptr && config.cancel->load(); };

    for (juce::int64 position = 0; position < length;)
    {
        if (cancelled())
        {
            report.interrupted = true;
            return fail ("interrupted");
        }

        const int n = (int) std::min ((juce::int64) config.blockSize, length - position);

        if (!decoder->read (buffer, n))
            return fail (decoder->getError());

        inputMeter.add (buffer, n);

        if (processing != nullptr)
        {
            // Exactly the block a host would hand over: n frames, the last one shorter.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, n);
            const auto* keyBlock = key ? key->next (n) : nullptr;

            if (key && keyBlock == nullptr)
                return fail (key->getError());

            processing->chain.process (block, false, sampleRate, keyBlock);
            outputMeter->add (block, n);

            if (!pending->write (block, n))
                return fail (pending->getError());
        }

        spectrum.add (buffer, n); // the output when processed, the input otherwise
        position += n;
        progress.framesDone = position;
    }

    if (!decoder->finish())
        return fail (decoder->getError());

    report.inputLoudness = inputMeter.getFigures();
    report.advice = spectrum.advice (sampleRate);

    if (config.compareWith != nullptr)
    {
        const auto magnitudes = spectrum.magnitudes();
        const auto& other = *config.compareWith;
        report.collisions =
            TrackComparison::compare ({ magnitudes, sampleRate }, { other.magnitudes, other.sampleRate });
        report.compareAdvice = TrackComparison::advice (report.collisions, other.name);
    }

    if (config.analyseOnly)
        return report;

    report.outputLoudness = outputMeter->getFigures();

    if (key && key->getLengthInFrames() < length)
        report.keyNote = keyEndNote (key->getLengthInFrames(), length, sampleRate);

    if (cancelled())
    {
        report.interrupted = true;
        return fail ("interrupted");
    }

    if (!pending->commit (config.force))
        return fail (pending->getError());

    return report;
}

std::optional<OtherTrack> RenderJob::measureOtherTrack (const juce::File& file, const std::atomic<bool>* cancel,
                                                        juce::String& error)
{
    auto decoder = AudioDecoder::open (file, error);

    if (decoder == nullptr)
        return std::nullopt;

    const auto length = decoder->getLengthInFrames();
    SpectrumAverage spectrum;
    juce::AudioBuffer<float> buffer (decoder->getNumChannels(), SpectrumAnalyser::fftSize);

    for (juce::int64 position = 0; position < length;)
    {
        if (cancel != nullptr && cancel->load())
        {
            error = "interrupted";
            return std::nullopt;
        }

        const int n = (int) std::min ((juce::int64) SpectrumAnalyser::fftSize, length - position);

        if (!decoder->read (buffer, n))
        {
            error = decoder->getError();
            return std::nullopt;
        }

        spectrum.add (buffer, n);
        position += n;
    }

    if (!decoder->finish())
    {
        error = decoder->getError();
        return std::nullopt;
    }

    return OtherTrack { file.getFileNameWithoutExtension(), spectrum.magnitudes(), decoder->getSampleRate() };
}
