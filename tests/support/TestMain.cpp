// GoogleTest main for every test room: JUCE's message manager exists for the whole run (parameters,
// timers and components need it), and any JUCE assertion that fires becomes a failure of the running test.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

namespace
{
    class AssertionsFailTests : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            std::cerr << message << std::endl;

            if (message.startsWith ("JUCE Assertion failure"))
                ADD_FAILURE() << message;
        }
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The listener's settings (their chosen HRTF) live in the user's configuration folder. Tests get one of
    // their own under the build's test output, so whoever runs the suite never has theirs read or written;
    // the programs a test starts inherit it.
    if (const char* output = std::getenv ("OSKEL_TEST_OUTPUT"))
        setenv ("XDG_CONFIG_HOME", (std::string (output) + "/config").c_str(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    AssertionsFailTests logger;
    juce::Logger::setCurrentLogger (&logger);

    const auto result = RUN_ALL_TESTS();

    juce::Logger::setCurrentLogger (nullptr);
    return result;
}
