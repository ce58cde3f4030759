#pragma once

#include "render/RenderJob.h"

#include <vector>

// Every file of a batch is read and rendered in a worker process of its own, so that a
// file that brings its process down (a crash, an abort, running out of memory, a
// sanitizer's report) fails alone: the batch goes on, the report names the file with the
// reason, and its temporary file is removed.
namespace RenderWorker
{
// RenderJob::run in a worker process, with the same result. The worker reports its
// progress and its temporary file's name as it goes; when it ends without a report, the
// temporary file is removed and the report's error says how it ended. Raising `cancel`
// sends the worker SIGTERM, upon which it cleans up and reports the file as interrupted.
FileReport run (const juce::String& inputName, const juce::File& input, const juce::File& output,
                const RenderJob::Config& config, JobProgress& progress);

// The length in frames of every input, 0 for one that cannot be opened, read in worker
// processes: one that ends on an input counts that input as 0 and a new one goes on.
std::vector<juce::int64> lengthsOf (const std::vector<juce::File>& inputs, const std::atomic<bool>& cancel);

// RenderJob::measureOtherTrack in a worker process: a file that brings it down is refused
// with how it ended, as an input would be.
std::optional<OtherTrack> measureOtherTrack (const juce::File& file, const std::atomic<bool>& cancel,
                                             juce::String& error);

// The whole of a worker process, from main()'s arguments (argv[1] is WorkerProcess::flag).
int workerMain (int argc, const char* const* argv, const std::atomic<bool>& cancel);
} // namespace RenderWorker
