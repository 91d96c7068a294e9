#pragma once

// Every test room's main turns a JUCE assertion into a failure. A test that feeds JUCE what it asserts on
// on purpose (a host's NaN, say) names that one assertion here: while this object lives, it is counted
// instead of failing the test, and every other message still reaches the room's own logger.
#include <juce_core/juce_core.h>

namespace test_support
{
    class ToleratedAssertion : public juce::Logger
    {
    public:
        /** `site` as JUCE reports it, e.g. "juce_NormalisableRange.h:265". */
        explicit ToleratedAssertion (juce::String site)
            : tolerated (std::move (site)),
              previous (juce::Logger::getCurrentLogger())
        {
            juce::Logger::setCurrentLogger (this);
        }

        ~ToleratedAssertion() override
        {
            juce::Logger::setCurrentLogger (previous);
        }

        void logMessage (const juce::String& message) override
        {
            if (message.startsWith ("JUCE Assertion failure") && message.endsWith (" " + tolerated))
                ++count;
            else
                forwardToPrevious (message);
        }

        int timesHit() const noexcept { return count; }

    private:
        // The room's logger only takes messages through the current-logger slot.
        void forwardToPrevious (const juce::String& message)
        {
            juce::Logger::setCurrentLogger (previous);
            juce::Logger::writeToLog (message);
            juce::Logger::setCurrentLogger (this);
        }

        const juce::String tolerated;
        juce::Logger* const previous;
        int count = 0;

        JUCE_DECLARE_NON_COPYABLE (ToleratedAssertion)
    };
}
