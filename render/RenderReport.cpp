#include "render/RenderReport.h"

namespace RenderReport
{
namespace
{
juce::String jsonNumber (const std::optional<double>& value)
{
    return value ? juce::String (*value, 2) : juce::String ("null");
}

juce::String textValue (const std::optional<double>& value, const char* unit)
{
    return (value ? juce::String (*value, 1) + " " + unit : juce::String ("n/a")).paddedLeft (' ', 11);
}

juce::String row (const char* name, const std::optional<double>& in, const std::optional<LoudnessFigures>& out,
                  std::optional<double> LoudnessFigures::*field, const char* unit)
{
    auto line = juce::String ("  ") + juce::String (name).paddedRight (' ', 20) + textValue (in, unit);

    if (out)
        line << "  " << textValue ((*out).*field, unit);

    return line + "\n";
}

// A programme shorter than the short-term window says so in place of a range.
juce::String rangeRow (const LoudnessFigures& in, const std::optional<LoudnessFigures>& out)
{
    const auto cell = [] (const LoudnessFigures& f)
    { return f.tooShortForRange ? juce::String ("under 3 s").paddedLeft (' ', 11) : textValue (f.rangeLu, "LU"); };

    auto line = juce::String ("  ") + juce::String ("loudness range").paddedRight (' ', 20) + cell (in);

    if (out)
        line << "  " << cell (*out);

    return line + "\n";
}

// [{"from_hz", "to_hz", "worst_hz", "cut": "this" | "other", "cut_db"}], worst first.
juce::String collisionsJson (const std::vector<TrackComparison::Region>& regions)
{
    juce::StringArray items;

    for (const auto& r : regions)
        items.add ("{\"from_hz\": " + juce::String (r.fromHz, 1) + ", \"to_hz\": " + juce::String (r.toHz, 1) +
                   ", \"worst_hz\": " + juce::String (r.worstCentreHz, 1) + ", \"cut\": \"" +
                   (r.cut == TrackComparison::Track::thisTrack ? "this" : "other") +
                   "\", \"cut_db\": " + juce::String (r.cutDb) + "}");

    return "[" + items.joinIntoString (", ") + "]";
}

juce::String rangeNote (const LoudnessFigures& f)
{
    return f.tooShortForRange ? quoteJson ("shorter than 3 s, the short-term window the loudness range is taken over")
                              : juce::String ("null");
}
} // namespace

juce::String quoteJson (const juce::String& text)
{
    juce::String result ("\"");

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c == '"')
            result << "\\\"";
        else if (c == '\\')
            result << "\\\\";
        else if (c == '\n')
            result << "\\n";
        else if (c == '\r')
            result << "\\r";
        else if (c == '\t')
            result << "\\t";
        else if (c < 0x20 || c == 0x7f)
            result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            result += juce::String::charToString (c);
    }

    return result + "\"";
}

juce::String toText (const std::vector<FileReport>& files)
{
    juce::String text;

    for (const auto& f : files)
    {
        text << f.input;

        if (f.output.isNotEmpty() && f.succeeded())
            text << " -> " << f.output;

        text << "\n";

        if (!f.succeeded())
        {
            text << "  error: " << f.error << "\n\n";
            continue;
        }

        // Only with --listen or --key: without them the report is as it always was.
        if (f.listenBand > 0)
            text << "  listen: band " << f.listenBand << " alone (what its detector hears), not the processed sound\n";

        if (f.key.isNotEmpty())
            text << "  key: " << f.key << (f.keyNote.isNotEmpty() ? ", " + f.keyNote : juce::String()) << "\n";

        const auto& in = f.inputLoudness;
        const auto& out = f.outputLoudness;
        text << "  " << juce::String().paddedRight (' ', 20) << juce::String ("input").paddedLeft (' ', 11);

        if (out)
            text << "  " << juce::String ("output").paddedLeft (' ', 11);

        text << "\n";
        text << row ("integrated loudness", in.integratedLufs, out, &LoudnessFigures::integratedLufs, "LUFS");
        text << rangeRow (in, out);
        text << row ("sample peak", in.samplePeakDbfs, out, &LoudnessFigures::samplePeakDbfs, "dBFS");
        text << row ("true peak", in.truePeakDbtp, out, &LoudnessFigures::truePeakDbtp, "dBTP");
        // One advice line per row; the assistant joins them with two spaces.
        text << "  advice: " << f.advice.replace ("  ", "\n          ") << "\n";

        if (f.compare.isNotEmpty())
            text << "  compared with " << f.compare << ":\n    " << f.compareAdvice.replace ("  ", "\n    ") << "\n";

        text << "\n";
    }

    return text;
}

juce::String toJsonObject (const FileReport& f)
{
    const auto& in = f.inputLoudness;
    const LoudnessFigures out = f.outputLoudness.value_or (LoudnessFigures {});
    const bool ok = f.succeeded();
    juce::String json ("{");

    auto field = [&] (const char* name, const juce::String& value, bool last = false)
    { json << "\"" << name << "\": " << value << (last ? "" : ", "); };

    field ("input", quoteJson (f.input));
    field ("output", ok && f.output.isNotEmpty() ? quoteJson (f.output) : "null");

    if (f.listenBand > 0)
        field ("listen", juce::String (f.listenBand));

    if (f.key.isNotEmpty())
    {
        field ("key", quoteJson (f.key));
        field ("key_note", ok && f.keyNote.isNotEmpty() ? quoteJson (f.keyNote) : "null");
    }

    field ("input_lufs", jsonNumber (ok ? in.integratedLufs : std::nullopt));
    field ("output_lufs", jsonNumber (out.integratedLufs));
    field ("input_lra", jsonNumber (ok ? in.rangeLu : std::nullopt));
    field ("output_lra", jsonNumber (out.rangeLu));
    field ("input_lra_note", ok ? rangeNote (in) : "null");
    field ("output_lra_note", rangeNote (out));
    field ("input_sample_peak_dbfs", jsonNumber (ok ? in.samplePeakDbfs : std::nullopt));
    field ("output_sample_peak_dbfs", jsonNumber (out.samplePeakDbfs));
    field ("input_true_peak_dbtp", jsonNumber (ok ? in.truePeakDbtp : std::nullopt));
    field ("output_true_peak_dbtp", jsonNumber (out.truePeakDbtp));
    field ("advice", ok ? quoteJson (f.advice) : "null");

    if (f.compare.isNotEmpty())
    {
        field ("compare", quoteJson (f.compare));
        field ("collisions", ok ? collisionsJson (f.collisions) : "null");
        field ("compare_advice", ok ? quoteJson (f.compareAdvice) : "null");
    }

    field ("error", ok ? juce::String ("null") : quoteJson (f.error), true);
    return json + "}";
}

juce::String toJson (const std::vector<FileReport>& files)
{
    juce::String json ("{\"files\": [");

    for (size_t i = 0; i < files.size(); ++i)
        json << (i == 0 ? "\n  " : ",\n  ") << toJsonObject (files[i]);

    return json + (files.empty() ? "]}\n" : "\n]}\n");
}
} // namespace RenderReport
