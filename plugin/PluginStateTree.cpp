#include "plugin/PluginStateTree.h"

#include "plugin/Params.h"

#include <cmath>
#include <utility>
#include <vector>

namespace PluginState
{
namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier nameProperty { "name" };
const juce::Identifier compareProperty { "compare" };
} // namespace

void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest, const Names& names)
{
    auto state = tree.copyState();

    if (names.instance.isNotEmpty())
        state.setProperty (nameProperty, names.instance, nullptr);

    if (names.compareWith.isNotEmpty())
        state.setProperty (compareProperty, names.compareWith, nullptr);

    // Save what each parameter holds. After a restore the tree can still show the restored
    // text although the parameter took the nearest value its range reaches (the tree is only
    // rewritten when the parameter changes again), and saving that text would make the
    // block change on its next save, restore and save.
    for (auto child : state)
        if (auto* value = tree.getRawParameterValue (child[idProperty].toString()))
            child.setProperty (valueProperty, value->load(), nullptr);

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
    else
        dest.reset();
}

juce::ValueTree parse (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    const auto values = parseValues (data, sizeInBytes);
    const auto type = tree.state.getType();

    if (!values || !type.toString().equalsIgnoreCase (rootName))
        return {};

    struct Entry
    {
        juce::String id;
        double value;
        bool added;
    };

    std::vector<Entry> entries;

    for (int i = 0; i < ParameterTable::numParameters; ++i)
        entries.push_back ({ Params::idAt (i), (*values)[(size_t) i], false });

    juce::ValueTree state (type);

    auto add = [&state] (Entry& e)
    {
        juce::ValueTree param (paramType);
        param.setProperty (idProperty, e.id, nullptr);
        param.setProperty (valueProperty, e.value, nullptr);
        state.appendChild (param, nullptr);
        e.added = true;
    };

    // The children keep the order the tree has now, so that a restored save saves
    // to the same bytes; any parameter the tree lacks goes last.
    for (const auto& existing : tree.state)
    {
        const auto id = existing[idProperty].toString();

        for (auto& e : entries)
            if (!e.added && e.id == id)
                add (e);
    }

    for (auto& e : entries)
        if (!e.added)
            add (e);

    return state;
}

bool restore (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    auto state = parse (tree, data, sizeInBytes);

    if (!state.isValid())
        return false;

    // The values as restored, taken before the tree rewrites its children with what the
    // parameters took.
    std::vector<std::pair<juce::String, float>> restored;

    for (const auto& child : state)
        restored.emplace_back (child[idProperty].toString(), (float) (double) child[valueProperty]);

    tree.replaceState (state);

    // The tree gave each parameter its value through the normalised range, and on a skewed
    // range that can land a unit in the last place or two beside the saved value. Those
    // that missed are put on the exact value from the neighbouring normalised values, so
    // that a restored save saves to the same bytes.
    for (const auto& [id, target] : restored)
    {
        auto* parameter = tree.getParameter (id);
        auto* current = tree.getRawParameterValue (id);

        if (parameter == nullptr || current == nullptr)
            continue;

        float normalised = parameter->convertTo0to1 (target);

        for (int step = 0; step < 16 && current->load() != target; ++step)
        {
            parameter->setValueNotifyingHost (normalised);
            const float reached = current->load();

            if (reached != target)
                normalised = std::nextafter (normalised, reached < target ? 1.0f : 0.0f);
        }
    }

    return true;
}
} // namespace PluginState