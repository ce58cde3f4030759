#include "render/RenderProgress.h"

#include <cmath>
#include <cstdio>

RenderProgress::RenderProgress (const std::deque<JobProgress>& jobList, const juce::StringArray& fileNames,
                                std::vector<juce::int64> expectedFrames)
    : jobs (jobList)
    , names (fileNames)
    , expected (std::move (expectedFrames))
    , startTime (juce::Time::getMillisecondCounterHiRes())
{
}

juce::String RenderProgress::bar (double fraction, int width)
{
    fraction = juce::jlimit (0.0, 1.0, fraction);
    const int filled = (int) std::floor (fraction * width);
    return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled) +
           "] " + juce::String ((int) std::floor (fraction * 100.0)).paddedLeft (' ', 3) + "%";
}

juce::String RenderProgress::clock (double seconds)
{
    const auto s = (juce::int64) std::ceil (juce::jmax (0.0, seconds));
    const auto two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };

    if (s >= 3600)
        return juce::String (s / 3600) + ":" + two ((s / 60) % 60) + ":" + two (s % 60);

    return juce::String (s / 60) + ":" + two (s % 60);
}

void RenderProgress::draw()
{
    juce::String text;

    // Back to the top of the previous drawing.
    if (linesDrawn > 0)
        text << "\r\x1b[" << linesDrawn << "A";

    juce::int64 done = 0, total = 0;
    int lines = 0;

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& job = jobs[i];
        const auto jobTotal = job.framesTotal.load();
        const auto known = jobTotal >= 0 ? jobTotal : expected[i];
        const auto jobDone = job.finished ? known : job.framesDone.load();
        done += jobDone;
        total += known;

        if (job.started && !job.finished)
        {
            auto name = names[(int) i];

            if (name.length() > 40)
                name = "..." + name.getLastCharacters (37);

            const double fraction = known > 0 ? (double) jobDone / (double) known : 0.0;
            text << "\r\x1b[K  " << bar (fraction, 24) << "  " << name << "\n";
            ++lines;
        }
    }

    const double fraction = total > 0 ? (double) done / (double) total : 0.0;
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - startTime) / 1000.0;
    const auto remaining = fraction > 0.001 ? clock (elapsed * (1.0 - fraction) / fraction) : juce::String ("--:--");
    text << "\r\x1b[K" << bar (fraction, 40) << "  "
         << (int) std::count_if (jobs.begin(), jobs.end(), [] (auto& j) { return j.finished.load(); }) << "/"
         << (int) jobs.size() << " files, " << remaining << " left\n";
    ++lines;

    // Lines left over from a drawing with more files in flight.
    for (int extra = lines; extra < linesDrawn; ++extra)
        text << "\r\x1b[K\n";

    const int height = juce::jmax (lines, linesDrawn);

    if (height > lines)
        text << "\x1b[" << (height - lines) << "A";

    linesDrawn = lines;
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
}

void RenderProgress::clear()
{
    if (linesDrawn == 0)
        return;

    juce::String text;
    text << "\r\x1b[" << linesDrawn << "A\x1b[J";
    std::fputs (text.toRawUTF8(), stderr);
    std::fflush (stderr);
    linesDrawn = 0;
}
