#pragma once

// A test's own folder under the temporary folder, gone afterwards. Tests run in parallel processes: mkdtemp
// makes the folder and claims its name in one step, where a name that was merely free when looked at
// (File::getNonexistentChildFile) can be taken by two tests at once, and one of them then deletes the other's
// files.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace oskel_test
{
    class ScratchFolder
    {
    public:
        explicit ScratchFolder (const char* prefix = "oskel-test")
            : folder (make (prefix))
        {
        }

        ~ScratchFolder() { folder.deleteRecursively(); }

        ScratchFolder (const ScratchFolder&) = delete;
        ScratchFolder& operator= (const ScratchFolder&) = delete;

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        /** Every name in the folder, hidden files included (a write must leave no temporary behind). */
        juce::StringArray names() const
        {
            juce::StringArray result;

            for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                            juce::File::FollowSymlinks::no))
                result.add (child.getFileName());

            result.sort (false);
            return result;
        }

        const juce::File folder;

    private:
        static juce::File make (const char* prefix)
        {
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile (juce::String (prefix) + "-XXXXXX")
                               .getFullPathName()
                               .toStdString();
            EXPECT_NE (::mkdtemp (pattern.data()), nullptr) << "cannot make a scratch folder";
            return juce::File (juce::String (pattern));
        }
    };
}
