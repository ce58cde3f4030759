#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

// Points HOME at a fresh, private folder for the life of the object, so that what a test,
// a tool or a benchmark saves (the editor's settings, for one) never reaches the user's
// own files and never meets another process's.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* home = std::getenv ("HOME"))
            previous = home;

        std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("zadidaro-home-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();

        if (mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot create a temporary home folder");

        folder = juce::File (pattern);
        setenv ("HOME", pattern.c_str(), 1);
    }

    ~TemporaryHome()
    {
        if (previous.empty())
            unsetenv ("HOME");
        else
            setenv ("HOME", previous.c_str(), 1);

        folder.deleteRecursively();
    }

    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
    std::string previous;

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;
};
