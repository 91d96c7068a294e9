#pragma once

// The listener's settings (their chosen HRTF) in a folder of the test's own, for the test's whole life: the
// test can choose an HRTF without touching anyone else's settings, and no other test sees its choice.
#include "spatial/BinauralDecoder.h"
#include "support/ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace oskel_test
{
    class OwnListenerSettings
    {
    public:
        OwnListenerSettings()
        {
            setenv ("XDG_CONFIG_HOME", scratch.file ("config").getFullPathName().toRawUTF8(), 1);
        }

        ~OwnListenerSettings()
        {
            if (previous.isNotEmpty())
                setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
            else
                unsetenv ("XDG_CONFIG_HOME");
        }

        OwnListenerSettings (const OwnListenerSettings&) = delete;
        OwnListenerSettings& operator= (const OwnListenerSettings&) = delete;

        /** A file in the test's folder. */
        juce::File file (const juce::String& name) const { return scratch.file (name); }

        /** The default HRTF set under another name: another file to choose, read and fitted anew. */
        juce::File anotherHead() const
        {
            const auto copy = scratch.file ("other-head.sofa");
            EXPECT_TRUE (copy.existsAsFile() || BinauralDecoder::defaultSofaFile().copyFileTo (copy));
            return copy;
        }

    private:
        juce::String previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        ScratchFolder scratch { "oskel-listener" };
    };
}
