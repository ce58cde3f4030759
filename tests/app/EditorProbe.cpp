// Reads screenshots of the application's window for the editor test:
//   editor_probe graph <png>             prints the graph box: x y width height
//   editor_probe count <png> <argb>      pixels of exactly that colour inside the graph box
//   editor_probe node <png>              centre of the one band node drawn: x y
//   editor_probe curve-gap <png>         how far (pixels) the response curve passes from
//                                        that node's height just beside its disc
//   editor_probe row <png> <y>           colours along a row of the graph box, deduplicated
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <optional>

namespace
{
const juce::Colour graphBox { 0xff171b24 };
const juce::Colour grid { 0xff2b3240 };
const juce::Colour node { 0xff5cf2c7 };
const juce::Colour selectedNode { 0xffffc857 };

bool isBoxOrGrid (juce::Colour c)
{
    return c == graphBox || c == grid;
}

// The graph box: the rows mostly of box or grid colour, and the run of them on the middle row.
std::optional<juce::Rectangle<int>> findGraph (const juce::Image& image)
{
    int top = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        int n = 0;

        for (int x = 0; x < image.getWidth(); ++x)
            n += isBoxOrGrid (image.getPixelAt (x, y)) ? 1 : 0;

        if (n > 600)
        {
            if (top < 0)
                top = y;

            bottom = y;
        }
    }

    if (top < 0)
        return {};

    // A row just below the top edge, clear of the rounded corners, of box colour.
    const int middle = top + 20;
    int left = -1, right = -1;

    for (int x = 0; x < image.getWidth(); ++x)
        if (isBoxOrGrid (image.getPixelAt (x, middle)))
        {
            if (left < 0)
                left = x;

            right = x;
        }

    return juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

std::optional<juce::Point<float>> findNode (const juce::Image& image, juce::Rectangle<int> area)
{
    double sx = 0.0, sy = 0.0;
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            if (c == node || c == selectedNode)
            {
                sx += x;
                sy += y;
                ++n;
            }
        }

    if (n < 40)
        return {};

    // Pixel centres: a disc filled over [c - 7, c + 7) has its pixel centroid at c - 0.5.
    return juce::Point<float> ((float) (sx / n) + 0.5f, (float) (sy / n) + 0.5f);
}

int fail (const char* message)
{
    std::cerr << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc < 3)
        return fail ("usage: editor_probe graph|count|node|curve-gap|row <png> [...]");

    const juce::String command (argv[1]);
    const auto image =
        juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    if (!image.isValid())
        return fail ("cannot read the image");

    const auto graph = findGraph (image);

    if (!graph)
        return fail ("no graph box in the image");

    if (command == "graph")
    {
        std::cout << graph->getX() << " " << graph->getY() << " " << graph->getWidth() << " " << graph->getHeight()
                  << "\n";
        return 0;
    }

    if (command == "count" && argc == 4)
    {
        const juce::Colour colour ((juce::uint32) std::stoul (argv[3], nullptr, 16));
        int n = 0;

        for (int y = graph->getY(); y < graph->getBottom(); ++y)
            for (int x = graph->getX(); x < graph->getRight(); ++x)
                n += image.getPixelAt (x, y) == colour ? 1 : 0;

        std::cout << n << "\n";
        return 0;
    }

    if (command == "row" && argc == 4)
    {
        const int y = graph->getY() + std::stoi (argv[3]);
        juce::String last;

        for (int x = graph->getX() + 14; x < graph->getRight() - 14; ++x)
        {
            const auto c = image.getPixelAt (x, y).toDisplayString (true).toLowerCase();

            if (c != last)
                std::cout << c << "\n";

            last = c;
        }

        return 0;
    }

    const auto centre = findNode (image, *graph);

    if (!centre)
        return fail ("no node in the graph");

    if (command == "node")
    {
        std::cout << juce::String (centre->x - (float) graph->getX(), 1) << " "
                  << juce::String (centre->y - (float) graph->getY(), 1) << "\n";
        return 0;
    }

    if (command == "curve-gap")
    {
        // The curve is a 2-pixel anti-aliased line: its middle is the brightness-weighted
        // centre of the bright pixels in a column, taken 9 to 11 pixels either side.
        float worst = 0.0f;

        for (int dx : { -11, -10, -9, 9, 10, 11 })
        {
            const int x = (int) centre->x + dx;
            double sum = 0.0, weight = 0.0;

            for (int y = (int) centre->y - 30; y <= (int) centre->y + 30; ++y)
            {
                const int green = image.getPixelAt (x, y).getGreen();

                if (green > 100)
                {
                    sum += (y + 0.5) * (green - graphBox.getGreen());
                    weight += green - graphBox.getGreen();
                }
            }

            if (weight <= 0.0)
                return fail ("no curve beside the node");

            worst = std::max (worst, std::abs ((float) (sum / weight) - centre->y));
        }

        std::cout << juce::String (worst, 1) << "\n";
        return 0;
    }

    return fail ("unknown command");
}
