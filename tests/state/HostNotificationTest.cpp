// A host (or the standalone wrapper) learns about a preset or a random patch only through parameter
// notifications: one per parameter, in parameter order, with nothing missed and nothing doubled.
#include <gtest/gtest.h>

#include "state/ParameterTable.h"

#include <algorithm>
#include <functional>
#include <numeric>

using namespace state_tests;

namespace
{
    class NotificationLog : public juce::AudioProcessorListener
    {
    public:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override
        {
            indices.push_back (parameterIndex);
            values.push_back (newValue);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<int> indices;
        std::vector<float> values;
    };

    struct Operation
    {
        const char* name;
        std::function<void (OskelSynthAudioProcessor&)> run;
    };

    const Operation operations[] {
        { "preset 0", [] (OskelSynthAudioProcessor& p) { p.applyFactoryPreset (0); } },
        { "preset 1", [] (OskelSynthAudioProcessor& p) { p.applyFactoryPreset (1); } },
        { "preset 2", [] (OskelSynthAudioProcessor& p) { p.applyFactoryPreset (2); } },
        { "preset 3", [] (OskelSynthAudioProcessor& p) { p.applyFactoryPreset (3); } },
        { "preset -1", [] (OskelSynthAudioProcessor& p) { p.applyFactoryPreset (-1); } },
        { "randomize", [] (OskelSynthAudioProcessor& p) { p.randomizePatch(); } },
        { "randomize seeded", [] (OskelSynthAudioProcessor& p) { juce::Random random (1234); p.randomizePatch (random); } },
    };
}

TEST (HostNotification, EachPatchOperationNotifiesSeventeenParametersInOrder)
{
    std::vector<int> parameterOrder (numParameters);
    std::iota (parameterOrder.begin(), parameterOrder.end(), 0);

    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.name);

        OskelSynthAudioProcessor processor;
        NotificationLog log;
        processor.addListener (&log);

        operation.run (processor);

        processor.removeListener (&log);

        EXPECT_EQ (log.indices, parameterOrder);

        // Each notification carries the value the parameter then holds.
        const auto& parameters = processor.getParameters();
        for (size_t i = 0; i < log.values.size() && i < (size_t) parameters.size(); ++i)
            EXPECT_NEAR (log.values[i], parameters[(int) i]->getValue(), 1.0e-5f) << parameterTable[i].id;
    }
}

TEST (HostNotification, ParameterIndicesFollowTheParameterTable)
{
    OskelSynthAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), numParameters);

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, parameterTable[i].id);
    }
}

// A restored state (a host's project or undo, a patch file) must reach the host for every parameter, also for
// a value that the state leaves as it was: the host may hold a value we rounded to our step, and an LV2 host
// learns a value only from such a notification. The last notification of each parameter carries its value.
TEST (HostNotification, RestoringAStateNotifiesEveryParameterWithItsRestoredValue)
{
    struct Restore
    {
        const char* name;
        std::function<void (OskelSynthAudioProcessor&)> before;
    };

    // What happens between saving the state and restoring it.
    const Restore restores[] {
        { "nothing changed since", [] (OskelSynthAudioProcessor&) {} },
        { "a preset loaded since", [] (OskelSynthAudioProcessor& p) { p.applyFactoryPreset (3); } },
        { "one value moved within its step since",
          [] (OskelSynthAudioProcessor& p)
          {
              auto* waveform = p.getParameters()[0];
              waveform->setValueNotifyingHost (waveform->getValue() - 0.2f);
          } },
    };

    for (const auto& restore : restores)
    {
        SCOPED_TRACE (restore.name);

        OskelSynthAudioProcessor processor;
        processor.applyFactoryPreset (2);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        restore.before (processor);

        NotificationLog log;
        processor.addListener (&log);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        processor.removeListener (&log);

        const auto& parameters = processor.getParameters();

        for (int i = 0; i < numParameters; ++i)
        {
            SCOPED_TRACE (parameterTable[(size_t) i].id);
            const auto last = std::find (log.indices.rbegin(), log.indices.rend(), i);
            ASSERT_NE (last, log.indices.rend()) << "never notified";
            const auto position = (size_t) std::distance (last, log.indices.rend()) - 1;
            EXPECT_NEAR (log.values[position], parameters[i]->getValue(), 1.0e-6f);
        }
    }
}
