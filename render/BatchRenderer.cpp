#include "render/BatchRenderer.h"

#include "render/RenderProgress.h"
#include "render/RenderReport.h"
#include "render/RenderSettings.h"
#include "render/RenderWorker.h"
#include "state/Utf8.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace BatchRenderer
{
namespace
{
void printError (const juce::String& message)
{
    std::fprintf (stderr, "zadidaro-render: %s\n", message.toRawUTF8());
}

int usageError (const juce::String& message)
{
    printError (message);
    std::fputs ("Try 'zadidaro-render --help'.\n", stderr);
    return exitUsage;
}

// Device and inode: the identity of a file whatever path reaches it; for an empty File,
// that of standard output.
std::optional<std::pair<dev_t, ino_t>> identityOf (const juce::File& file)
{
    struct stat info;

    if (file == juce::File() ? ::fstat (STDOUT_FILENO, &info) != 0
                             : ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return std::make_pair (info.st_dev, info.st_ino);
}

int defaultJobs()
{
    return juce::jmax (1, (int) std::thread::hardware_concurrency());
}
} // namespace

std::optional<juce::StringArray> argumentsFromCommandLine (int argc, const char* const* argv, juce::String& error)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
    {
        const auto size = std::strlen (argv[i]);

        if (!Utf8::isValid (reinterpret_cast<const unsigned char*> (argv[i]), size))
        {
            error = "argument " + juce::String (i) + " is not valid UTF-8 text";
            return std::nullopt;
        }

        args.add (juce::String::fromUTF8 (argv[i], (int) size));
    }

    return args;
}

int run (const juce::StringArray& args, const std::atomic<bool>& cancel)
{
    juce::String error;
    const auto options = RenderOptions::parse (args, error);

    if (!options)
        return usageError (error);

    if (options->showHelp)
    {
        std::fputs (RenderOptions::helpText().toRawUTF8(), stdout);
        return 0;
    }

    if (options->toStandardOutput() && ::isatty (STDOUT_FILENO) == 1)
        return usageError ("-o - writes audio to standard output, which is a terminal here: redirect it to a file "
                           "or a pipe");

    const auto settings = RenderSettings::create (options->stateFile, options->preset, options->overrides, error);

    if (!settings)
        return usageError (error);

    // Where every file goes, checked before anything is written.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const int numFiles = options->inputs.size();
    std::vector<juce::File> inputs, outputs;
    std::vector<juce::String> earlyErrors ((size_t) numFiles);

    for (const auto& name : options->inputs)
        inputs.push_back (cwd.getChildFile (name));

    const auto key = options->keyFile.isNotEmpty() ? cwd.getChildFile (options->keyFile) : juce::File();

    if (!options->analyseOnly)
    {
        const auto outDir = options->outputDir.isNotEmpty() ? cwd.getChildFile (options->outputDir) : juce::File();

        std::map<juce::String, int> claimed;

        // -o -: an empty File stands for standard output.
        if (options->toStandardOutput())
            outputs.resize ((size_t) numFiles);

        for (int i = 0; i < numFiles && !options->toStandardOutput(); ++i)
        {
            const auto& in = inputs[(size_t) i];
            const auto out = outDir != juce::File()
                                 ? outDir.getChildFile (in.getFileNameWithoutExtension() +
                                                        RenderOptions::extensionFor (options->format))
                                 : cwd.getChildFile (options->output);
            outputs.push_back (out);

            if (const auto [it, isNew] = claimed.emplace (out.getFullPathName(), i); !isNew)
                return usageError ("the inputs " + options->inputs[it->second] + " and " + options->inputs[i] +
                                   " would both be written to " + out.getFullPathName());

            // Not File::isDirectory(), which takes a block device or a socket for a folder.
            if (struct stat info; ::stat (out.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
                return usageError ("the output " + out.getFullPathName() + " is a folder");
        }

        if (outDir != juce::File())
        {
            if (outDir.existsAsFile())
                return usageError ("--out-dir " + options->outputDir + " is a file, not a folder");

            // Another run (a task of the same batch on another machine) may create it meanwhile.
            if (const auto made = outDir.createDirectory(); made.failed() && !outDir.isDirectory())
                return usageError ("cannot create the folder " + options->outputDir + ": " + made.getErrorMessage());
        }

        // An output that is one of the inputs or the key, by any path or hard link, is never
        // written; an input is never its own key.
        using Identity = std::pair<dev_t, ino_t>;
        std::vector<Identity> inputIds, keyIds; // keyIds: none without a key, or if it does not exist

        for (const auto& in : inputs)
            if (auto id = identityOf (in))
                inputIds.push_back (*id);

        if (auto id = key != juce::File() ? identityOf (key) : std::nullopt)
            keyIds.push_back (*id);

        auto isOneOf = [] (const std::vector<Identity>& ids, const std::optional<Identity>& id)
        { return id.has_value() && std::find (ids.begin(), ids.end(), *id) != ids.end(); };

        for (int i = 0; i < numFiles; ++i)
        {
            const auto outputId = identityOf (outputs[(size_t) i]);
            const auto outputName = options->toStandardOutput() ? juce::String ("(standard output)")
                                                                : outputs[(size_t) i].getFullPathName();
            auto& early = earlyErrors[(size_t) i];

            if (isOneOf (inputIds, outputId))
                early = "its output " + outputName + " is one of the inputs; inputs are never written over";
            else if (isOneOf (keyIds, outputId))
                early =
                    "its output " + outputName + " is the key " + options->keyFile + "; the key is never written over";
            else if (isOneOf (keyIds, identityOf (inputs[(size_t) i])))
                early = "it is also the key (--key " + options->keyFile + "); give another file as the key";
        }
    }
    else
    {
        outputs.resize ((size_t) numFiles);
    }

    // The other track of --compare, measured once for the whole batch; a file that cannot be
    // measured fails the run as a bad input would, before anything is rendered.
    std::optional<OtherTrack> otherTrack;

    if (options->compare.isNotEmpty())
    {
        otherTrack = RenderWorker::measureOtherTrack (cwd.getChildFile (options->compare), cancel, error);

        if (!otherTrack)
        {
            if (cancel.load())
            {
                printError ("interrupted; no unfinished file was left behind");
                return exitInterrupted;
            }

            printError ("--compare " + options->compare + ": " + error);
            return exitFailed;
        }
    }

    RenderJob::Config config;
    config.compareWith = otherTrack ? &*otherTrack : nullptr;
    config.format = options->format;
    config.blockSize = options->blockSize;
    config.analyseOnly = options->analyseOnly;
    config.force = options->force;
    config.toStandardOutput = options->toStandardOutput();
    config.settings = &*settings;
    config.key = key;
    config.keyName = options->keyFile;
    config.listenBand = options->listenBand - 1;
    config.cancel = &cancel;

    std::deque<JobProgress> progress ((size_t) numFiles);
    std::vector<FileReport> reports ((size_t) numFiles);
    std::atomic<int> nextFile { 0 };
    std::atomic<int> workersLeft { 0 };

    // --jsonl: a file's line goes out whole, and flushed, as soon as the file is done.
    std::mutex linesLock;

    auto reportFinished = [&] (FileReport& r)
    {
        r.compare = options->compare;

        if (!options->jsonLines || r.interrupted)
            return;

        const auto line = RenderReport::toJsonObject (r) + "\n";
        const std::lock_guard<std::mutex> hold (linesLock);
        std::fwrite (line.toRawUTF8(), 1, line.getNumBytesAsUTF8(), stdout);
        std::fflush (stdout);
    };

    auto worker = [&]
    {
        for (int i; (i = nextFile++) < numFiles;)
        {
            auto& p = progress[(size_t) i];

            if (earlyErrors[(size_t) i].isNotEmpty())
            {
                reports[(size_t) i].input = options->inputs[i];
                reports[(size_t) i].key = options->keyFile;
                reports[(size_t) i].error = earlyErrors[(size_t) i];
                reportFinished (reports[(size_t) i]);
                p.finished = true;
                continue;
            }

            // In a process of its own: a file that crashes it fails alone.
            reports[(size_t) i] =
                RenderWorker::run (options->inputs[i], inputs[(size_t) i], outputs[(size_t) i], config, p);

            // Name the output the way the inputs were named: relative to here when inside.
            if (reports[(size_t) i].output.isNotEmpty() && outputs[(size_t) i].isAChildOf (cwd))
                reports[(size_t) i].output = outputs[(size_t) i].getRelativePathFrom (cwd);

            reportFinished (reports[(size_t) i]);
        }

        --workersLeft;
    };

    // Lines of --jsonl on the same terminal would break the bars' drawing.
    const bool showProgress =
        !options->quiet && ::isatty (STDERR_FILENO) == 1 && !(options->jsonLines && ::isatty (STDOUT_FILENO) == 1);
    std::unique_ptr<RenderProgress> display;

    if (showProgress)
    {
        // Lengths for the overall bar and its time estimate, read in a worker process (a
        // file could crash its reader); a file that cannot be opened counts as nothing here
        // and reports its error when its turn comes.
        display =
            std::make_unique<RenderProgress> (progress, options->inputs, RenderWorker::lengthsOf (inputs, cancel));
    }

    const int numWorkers = juce::jmin (numFiles, options->jobs > 0 ? options->jobs : defaultJobs());
    std::vector<std::thread> workers;
    workersLeft = numWorkers;

    for (int w = 0; w < numWorkers; ++w)
        workers.emplace_back (worker);

    while (display != nullptr && workersLeft > 0)
    {
        display->draw();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    for (auto& t : workers)
        t.join();

    if (display != nullptr)
        display->clear();

    bool anyFailed = false, interrupted = cancel.load();

    for (const auto& r : reports)
    {
        interrupted = interrupted || r.interrupted;

        if (!r.succeeded())
        {
            anyFailed = true;

            if (!r.interrupted)
                printError (r.input + ": " + r.error);
        }
    }

    if (interrupted)
    {
        printError ("interrupted; no unfinished file was left behind");
        return exitInterrupted;
    }

    if (!options->jsonLines)
    {
        // With -o - the audio has standard output to itself.
        auto* destination = options->toStandardOutput() ? stderr : stdout;
        const auto report = options->json ? RenderReport::toJson (reports) : RenderReport::toText (reports);
        std::fputs (report.toRawUTF8(), destination);
        std::fflush (destination);
    }

    return anyFailed ? exitFailed : 0;
}
} // namespace BatchRenderer
