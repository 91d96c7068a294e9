// The preset box, RANDOMIZE, SAVE and LOAD: what each applies, what the box then shows, what lands in the
// patch file, and how a failed file command tells the player (and changes nothing).
#include "EditorTestSupport.h"

#include "engine/PatchFile.h"
#include "support/ScratchFolder.h"

#include <csignal>
#include <sys/resource.h>

using namespace editor_test;

namespace
{
    /** The values of ANGRY MOONS, GLASS PLANET and WIDE SWARM that tell the presets apart, from the preset table. */
    struct PresetMark
    {
        // These four together are enough to tell the factory presets apart, so the tests compare
        // them instead of the whole state.
        float cutoff, detune, drive, release;
    };

    // The order is cutoff, detune, drive, release. Two numberings are in use below:
    // applyFactoryPreset and stateOfPreset count from 0, so ANGRY MOONS is 3, while the combo box
    // ids count from 1, so the same preset is picked with 4.
    constexpr PresetMark initOrbit { 4000.0f, 7.0f, 2.0f, 0.4f };
    constexpr PresetMark wideSwarm { 1800.0f, -12.0f, 8.0f, 1.8f };
    constexpr PresetMark glassPlanet { 7600.0f, 12.0f, 1.0f, 3.4f };
    constexpr PresetMark angryMoons { 980.0f, 0.13f, 15.0f, 0.22f };

    // Absolute, so it is strict for large values: near 7600 neighbouring floats are about 0.0005
    // apart, and a float cutoff has to match exactly. For values such as 0.13 it leaves room for
    // rounding.
    constexpr float tolerance = 1.0e-4f;

    // The processor is a parameter so that a second instance, restored from saved bytes, can be
    // checked in the same way as the fixture's own.
    void expectPatch (OskelSynthAudioProcessor& processor, const PresetMark& expected)
    {
        EXPECT_NEAR (plainValue (processor, "cutoff"), expected.cutoff, tolerance);
        EXPECT_NEAR (plainValue (processor, "detune"), expected.detune, tolerance);
        EXPECT_NEAR (plainValue (processor, "drive"), expected.drive, tolerance);
        EXPECT_NEAR (plainValue (processor, "release"), expected.release, tolerance);
    }

    /** A player's pick from the box's menu: the menu selects the item and the box reports it asynchronously. */
    void pick (juce::ComboBox& box, int itemId)
    {
        // The notification is posted, not sent at once, so nothing is applied until the message
        // loop has run. Setting the id that is already selected posts nothing, which several tests
        // below depend on.
        box.setSelectedId (itemId);
        pumpMessages (20);
    }

    void click (juce::Button& button)
    {
        // triggerClick also goes through the message queue; without the pumping the command would
        // not have started when the caller goes on.
        button.triggerClick();
        pumpMessages (20);
    }

    /** The state bytes of a processor playing one factory preset. */
    juce::MemoryBlock stateOfPreset (int presetIndex)
    {
        // A separate processor supplies the bytes, so the one under test keeps its sound until a
        // file is loaded into it.
        OskelSynthAudioProcessor source;
        source.applyFactoryPreset (presetIndex);
        juce::MemoryBlock bytes;
        source.getStateInformation (bytes);
        return bytes;
    }

    class PatchCommands : public EditorTest
    {
    protected:

        // Looked up again at each call, so it needs a living editor and must not be used after
        // editor.reset().
        juce::ComboBox& presetBox() { return *presetBoxOf (*editor); }

        // For bytes of size zero, replaceWithData deletes the file instead of writing an empty
        // one; a test that needs an empty file has to create it itself.
        juce::File writePatch (const juce::String& name, const juce::MemoryBlock& bytes)
        {
            auto file = folder.getChildFile (name);
            file.replaceWithData (bytes.getData(), bytes.getSize());
            return file;
        }

        /** The warning that a failed command shows: its title and message, and then it is closed. */
        void expectWarning (const juce::String& title, const juce::String& messagePart)
        {
            auto* alert = waitForAlertWindow();
            // The assertion returns from this helper alone, so the calling test carries on with
            // its remaining checks when no window appeared.
            ASSERT_NE (alert, nullptr) << "no warning was shown";
            EXPECT_EQ (alert->getName(), title);
            EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);
            EXPECT_TRUE (messageOf (*alert).contains (messagePart)) << messageOf (*alert);
            // The window has to be closed here, or the next expectWarning in a loop would find
            // this one again and expectNoWindowOpens would report it.
            dismissModalWindows();
        }

        void expectNoWindowOpens()
        {
            // Warnings and dialogs can open a little after the command has returned, so the loop
            // runs for a while before the absence of a window counts as a result.
            pumpMessages (150);
            EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        }

        void expectBoxShowsSelected (const juce::String& text, int itemId)
        {
            // The text alone is not enough, since the box can show a name while no item is
            // selected; the id tells the two states apart.
            EXPECT_EQ (presetBox().getText(), text);
            EXPECT_EQ (presetBox().getSelectedId(), itemId);
        }

        // scratch must stay declared before folder: members are initialised in declaration order,
        // and folder is copied from it.
        const oskel_test::ScratchFolder scratch { "oskel-editor-patches" };
        const juce::File folder = scratch.folder;
    };
}

//==============================================================================
TEST_F (PatchCommands, PresetBoxOpensOnInitOrbitWithTheFourPresets)
{
    const juce::StringArray names { "INIT ORBIT", "WIDE SWARM", "GLASS PLANET", "ANGRY MOONS" };

    ASSERT_EQ (presetBox().getNumItems(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (presetBox().getItemText (i), names[i]);
        // Ids start at 1 because a ComboBox uses 0 for "nothing selected".
        EXPECT_EQ (presetBox().getItemId (i), i + 1);
    }

    expectBoxShowsSelected ("INIT ORBIT", 1);
}

TEST_F (PatchCommands, RePickingInitOrbitAppliesNothingAndAnotherPickApplies)
{
    // The value goes straight to the processor, so the box still has INIT ORBIT selected. A cutoff
    // of 1000 differs from that preset's 4000, which shows whether the next pick applied anything.
    setPlainValue (processor, "cutoff", 1000.0f); // a knob turned since the editor opened

    pick (presetBox(), 1);
    EXPECT_NEAR (plainValue (processor, "cutoff"), 1000.0f, tolerance);

    pick (presetBox(), 4);
    expectPatch (processor, angryMoons);
    EXPECT_FLOAT_EQ (plainValue (processor, "waveform2"), 0.0f);

    // The same pick as before now counts as a change, because item 4 was selected in between, and
    // the cutoff returns to 4000.
    pick (presetBox(), 1);
    expectPatch (processor, initOrbit);
}

TEST_F (PatchCommands, RandomizeShowsRandomOrbitWithNoItemSelectedAndDrawsAPlayablePatch)
{
    pick (presetBox(), 3);
    click (*buttonWithText (*editor, "RANDOMIZE"));

    EXPECT_EQ (presetBox().getText(), "RANDOM ORBIT");
    // An index of -1 means that no item is selected: the box shows free text. That cleared
    // selection is what makes the second pick of item 3 below a change.
    EXPECT_EQ (presetBox().getSelectedItemIndex(), -1);

    // The bounds of the random draws, not a preset.
    const auto gain = plainValue (processor, "gain");
    EXPECT_GE (gain, -14.0f);
    EXPECT_LE (gain, -7.0f);
    EXPECT_GE (plainValue (processor, "cutoff"), 180.0f);
    EXPECT_LE (plainValue (processor, "cutoff"), 16200.0f);
    EXPECT_GE (plainValue (processor, "spread"), 0.35f);

    // Any pick now applies, the one picked last included.
    pick (presetBox(), 3);
    expectPatch (processor, glassPlanet);
    expectBoxShowsSelected ("GLASS PLANET", 3);
}

//==============================================================================
TEST_F (PatchCommands, SaveWritesTheStateUnderThePatchExtension)
{
    struct NameCase
    {
        const char* chosen;
        const char* written;
    };

    // An extension that already matches is kept as typed, whatever its case. Any other one is
    // replaced from its last dot on, so "my.patch" becomes "my.oskelpatch" and not
    // "my.patch.oskelpatch".
    const NameCase names[] = {
        { "pad", "pad.oskelpatch" },
        { "Pad2.OSKELPATCH", "Pad2.OSKELPATCH" },
        { "mixed.OskelPatch", "mixed.OskelPatch" },
        { "bass.xml", "bass.oskelpatch" },
        { "my.patch", "my.oskelpatch" },
    };

    // Set on the processor directly, so the sound is ANGRY MOONS while the box stays on INIT
    // ORBIT; the check after the loop relies on that difference.
    processor.applyFactoryPreset (3);

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.chosen);
        // saveChosenPatch is the step that follows the dialog, so calling it directly tests the
        // naming and writing without opening a window.
        editor->saveChosenPatch (folder.getChildFile (name.chosen));

        const auto written = folder.getChildFile (name.written);
        ASSERT_TRUE (written.existsAsFile());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (written.loadFileAsData (bytes));
        // The size has to be known before the next line reads the first four bytes. "VC2!" is the
        // mark that JUCE puts in front of XML it has packed into binary state.
        ASSERT_GT (bytes.getSize(), 9u);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes.getData(), 4), "VC2!");

        // Restoring into a new processor proves that the sound comes from the file and not from
        // values the fixture already had.
        OskelSynthAudioProcessor fresh;
        fresh.setStateInformation (bytes.getData(), (int) bytes.getSize());
        expectPatch (fresh, angryMoons);
    }

    // Five saves must leave exactly five entries, so a stray temporary file or a second copy under
    // the chosen name would be counted.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (names));
    expectBoxShowsSelected ("INIT ORBIT", 1); // SAVE leaves the name alone
    expectNoWindowOpens();
}

TEST_F (PatchCommands, SavedPatchLoadsBackAllSeventeenParametersAndShowsItsName)
{
    // The values are spread over all the parameters, with negative and fractional ones among them,
    // so that one left out of the state would come back with the wrong value.
    const std::pair<const char*, float> patch[] = {
        { "waveform", 1.0f }, { "waveform2", 0.0f }, { "oscMix", 0.812f }, { "detune", -5.25f },
        { "noise", 0.033f }, { "attack", 0.75f }, { "decay", 2.5f }, { "sustain", 0.111f },
        { "release", 6.5f }, { "cutoff", 523.0f }, { "resonance", 0.9f }, { "filterEnv", -0.6f },
        { "drive", 19.9f }, { "spread", 0.05f }, { "depth", 0.333f }, { "motion", 0.999f }, { "gain", -30.5f },
    };

    for (const auto& [id, value] : patch)
        setPlainValue (processor, id, value);

    editor->saveChosenPatch (folder.getChildFile ("Night Drive"));
    // Moves the parameters away before loading, for example the cutoff from 523 to 4000; otherwise
    // a load that did nothing would pass.
    processor.applyFactoryPreset (0);

    editor->loadChosenPatch (folder.getChildFile ("Night Drive.oskelpatch"));

    for (const auto& [id, value] : patch)
        EXPECT_NEAR (plainValue (processor, id), value, tolerance) << id;

    EXPECT_EQ (presetBox().getText(), "Night Drive");
    // "Night Drive" is no preset name, so it is shown as free text without a selected item.
    EXPECT_EQ (presetBox().getSelectedItemIndex(), -1);
    expectNoWindowOpens();
}

TEST_F (PatchCommands, LoadedFileNamedExactlyLikeAPresetSelectsThatItemWithoutApplyingIt)
{
    // The bytes are GLASS PLANET's; the name is WIDE SWARM's. The file decides the sound, the name the box.
    editor->loadChosenPatch (writePatch ("WIDE SWARM.oskelpatch", stateOfPreset (2)));

    expectPatch (processor, glassPlanet);
    // Loading selects item 2 without the reaction a pick would cause: the cutoff stays at the 7600
    // of GLASS PLANET and does not become 1800.
    expectBoxShowsSelected ("WIDE SWARM", 2);

    pick (presetBox(), 2); // already selected: nothing happens
    expectPatch (processor, glassPlanet);

    // Going to item 4 and back makes item 2 a real change, so this time WIDE SWARM itself is
    // applied.
    pick (presetBox(), 4);
    pick (presetBox(), 2);
    expectPatch (processor, wideSwarm);
}

TEST_F (PatchCommands, LoadedNameIsTheFileNameUpToItsLastDotAndMatchesItemsOnlyExactly)
{
    // The first name differs from a preset in case alone and must not select it. The second shows
    // that just the last extension is removed, and the third that a file needs none to be loaded.
    const std::pair<const char*, const char*> names[] = {
        { "wide swarm.oskelpatch", "wide swarm" },
        { "my.patch.oskelpatch", "my.patch" },
        { "no extension", "no extension" },
    };

    for (const auto& [fileName, shown] : names)
    {
        SCOPED_TRACE (fileName);
        editor->loadChosenPatch (writePatch (fileName, stateOfPreset (3)));

        EXPECT_EQ (presetBox().getText(), shown);
        EXPECT_EQ (presetBox().getSelectedItemIndex(), -1);
        expectPatch (processor, angryMoons);
        // Without this reset the next round would start with the ANGRY MOONS values and pass even
        // if its file were never applied.
        processor.applyFactoryPreset (0);
    }
}

//==============================================================================
TEST_F (PatchCommands, RejectedFileKeepsTheBoxAndTheSoundAndTellsThePlayer)
{
    // Thirteen is the length of the text without its terminating zero. It is XML as plain text,
    // lacking the binary header, whereas the next block has the header but a root element named
    // PATCH.
    const juce::MemoryBlock notAPatch ("<PARAMETERS/>", 13);
    juce::MemoryBlock wrongRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("PATCH"), wrongRoot);

    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "text.oskelpatch", notAPatch },
        { "wrong root.oskelpatch", wrongRoot },
        { "empty.oskelpatch", {} },
    };

    // Starting from a loaded patch, and not from the opening state, separates "left as it was"
    // from "reset to INIT ORBIT".
    editor->loadChosenPatch (writePatch ("Good One.oskelpatch", stateOfPreset (1)));

    for (const auto& [fileName, bytes] : files)
    {
        SCOPED_TRACE (fileName);
        const auto file = folder.getChildFile (fileName);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        // The write above leaves no file for zero bytes, so an empty one is created here.
        // Otherwise this case would test a missing file, which has its own message.
        if (bytes.isEmpty())
        {
            ASSERT_TRUE (file.create().wasOk());
        }

        editor->loadChosenPatch (file);

        expectWarning ("Load oskelsynth patch", "\"" + file.getFileName() + "\" is not a valid oskelsynth patch");
        EXPECT_EQ (presetBox().getText(), "Good One");
        expectPatch (processor, wideSwarm);
    }
}

TEST_F (PatchCommands, FileLargerThanAnyPatchIsRefusedBeforeItIsRead)
{
    // A valid patch padded with zeros: it would load if it were read, so only the size check refuses it.
    struct SizeCase
    {
        juce::int64 size;
        bool loads;
    };

    // The limit is inclusive: a file of exactly the maximum size loads and one byte more is
    // refused.
    const SizeCase cases[] = { { PatchFile::maxSizeInBytes, true }, { PatchFile::maxSizeInBytes + 1, false } };

    for (const auto& sizeCase : cases)
    {
        SCOPED_TRACE (sizeCase.size);
        processor.applyFactoryPreset (0);

        auto bytes = stateOfPreset (3);
        // The second argument fills the added bytes with zeros, leaving the real patch unchanged
        // at the front of the block.
        bytes.setSize ((size_t) sizeCase.size, true);
        const auto file = writePatch ("Padded.oskelpatch", bytes);
        // Checks the size on disk, since a short write would quietly move the case to the other
        // side of the limit.
        ASSERT_EQ (file.getSize(), sizeCase.size);

        editor->loadChosenPatch (file);

        if (sizeCase.loads)
        {
            expectPatch (processor, angryMoons);
            EXPECT_EQ (presetBox().getText(), "Padded");
            expectNoWindowOpens();
            // Returns the box to INIT ORBIT for the refused case without applying the preset. The
            // name "Padded" left by this round would otherwise fail the check there.
            presetBox().setSelectedId (1, juce::dontSendNotification);
        }
        else
        {
            expectWarning ("Load oskelsynth patch", "\"Padded.oskelpatch\" is too large to be an oskelsynth patch");
            expectPatch (processor, initOrbit);
            expectBoxShowsSelected ("INIT ORBIT", 1);
        }
    }
}

TEST_F (PatchCommands, MissingFileChangesNothingAndTellsThePlayer)
{
    const auto missing = folder.getChildFile ("gone.oskelpatch");
    editor->loadChosenPatch (missing);

    // An unreadable file is named by its full path, a rejected or oversized one by its file name
    // alone; the expected text starts at the path and leaves out the words before it.
    expectWarning ("Load oskelsynth patch", missing.getFullPathName() + "\" could not be read");
    expectBoxShowsSelected ("INIT ORBIT", 1);
    expectPatch (processor, initOrbit);
}

TEST_F (PatchCommands, FailedWriteTellsThePlayerAndLeavesNoFile)
{
    // A folder whose path runs through a plain file cannot be written even by root.
    const auto plainFile = writePatch ("not a folder", juce::MemoryBlock ("x", 1));
    const auto target = plainFile.getChildFile ("pad");

    editor->saveChosenPatch (target);

    // The path in the message already carries the extension, although the chosen target had none:
    // the player is told the file that was really tried.
    expectWarning ("Save oskelsynth patch", "\"" + target.getFullPathName() + ".oskelpatch\"");
    EXPECT_FALSE (target.withFileExtension ("oskelpatch").exists());
    // The plain file standing in the way must keep its single byte, so the save may not replace it
    // with a folder.
    EXPECT_EQ (plainFile.getSize(), 1);
    expectBoxShowsSelected ("INIT ORBIT", 1);
}

TEST_F (PatchCommands, SaveCutShortByTheDiskTellsThePlayerAndKeepsTheOldPatch)
{
    // The disk takes only so many bytes of a file: the kernel's file size limit, as a full disk would. It is
    // set on this process only around the save (a forked child could not show the warning: the window's X
    // connection is this process's), with SIGXFSZ ignored so the write fails instead of ending the test.
    const auto oldPatch = stateOfPreset (1);
    const auto target = writePatch ("Keeper.oskelpatch", oldPatch);

    // The new sound must differ from the old file's, or the comparison with oldPatch could not
    // tell an untouched file from an overwritten one.
    processor.applyFactoryPreset (3);
    juce::MemoryBlock newPatch;
    processor.getStateInformation (newPatch);
    ASSERT_GT (newPatch.getSize(), 100u);

    // For a patch of 1000 bytes these would be 1, 500 and 999: cut off almost at once, halfway,
    // and one byte before the end. The size check above keeps the three apart and in ascending
    // order.
    const rlim_t limits[] { 1, (rlim_t) newPatch.getSize() / 2, (rlim_t) newPatch.getSize() - 1 };

    for (const auto limit : limits)
    {
        SCOPED_TRACE ("file size limit " + juce::String ((juce::int64) limit));

        rlimit before {};
        ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &before), 0);
        // The signal has to be ignored before the limit is set, because exceeding the limit raises
        // SIGXFSZ, which ends the process by default.
        const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        // Just the soft limit is lowered. The hard limit keeps its old value, since an ordinary
        // process that lowered it could not raise it again afterwards.
        const rlimit cut { limit, before.rlim_max };
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &cut), 0);

        editor->saveChosenPatch (target);

        // Restored in reverse order and before anything is checked, so that a failing expectation
        // cannot leave the limit in force for later tests.
        setrlimit (RLIMIT_FSIZE, &before);
        std::signal (SIGXFSZ, oldHandler);

        expectWarning ("Save oskelsynth patch", "\"" + target.getFullPathName() + "\"");
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (target.loadFileAsData (onDisk));
        // The old bytes must survive whole at each of the three limits, and the count below shows
        // that no partly written file stays beside them.
        EXPECT_EQ (onDisk, oldPatch);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    // Without the limit the same save goes through.
    editor->saveChosenPatch (target);
    expectNoWindowOpens();
    juce::MemoryBlock onDisk;
    ASSERT_TRUE (target.loadFileAsData (onDisk));
    EXPECT_EQ (onDisk, newPatch);
}

TEST_F (PatchCommands, CancelledDialogsDoNothingAtAll)
{
    processor.applyFactoryPreset (3);

    // An empty File is what a file chooser returns when it is cancelled, so these calls take the
    // same route as a closed dialog.
    editor->saveChosenPatch (juce::File());
    editor->loadChosenPatch (juce::File());

    expectNoWindowOpens();
    expectPatch (processor, angryMoons);
    expectBoxShowsSelected ("INIT ORBIT", 1);
}

//==============================================================================
namespace
{
    // Searches depth first: a child is tested before its own children, and one branch is finished
    // before the next begins. The parent itself is never returned, and nullptr means that nothing
    // below it has the type.
    template <typename ComponentType>
    ComponentType* findDescendant (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<ComponentType*> (child))
                return found;

            if (auto* found = findDescendant<ComponentType> (*child))
                return found;
        }

        return nullptr;
    }

    /** The file dialog that SAVE or LOAD opened, when it is the framework's own (no native dialog here). */
    juce::FileChooserDialogBox* waitForFileDialog()
    {
        // Looks first and then pumps for 20 ms, at most 50 times, about a second altogether. A
        // dialog that is already open is returned without delay.
        for (int waited = 0; waited < 1000; waited += 20)
        {
            if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
                return dialog;

            pumpMessages (20);
        }

        return nullptr;
    }
}

TEST_F (PatchCommands, SaveAndLoadButtonsOpenTheirDialogsAndUseTheConfirmedFile)
{
    // A native dialog is not a JUCE component, so it could be neither found nor answered from here
    // and would leave the test waiting on a person.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file dialog would open";

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto target = folder.getChildFile ("From Dialog.oskelpatch");

    click (*buttonWithText (*editor, "SAVE"));
    auto* saveDialog = waitForFileDialog();
    ASSERT_NE (saveDialog, nullptr);
    EXPECT_EQ (saveDialog->getName(), "Save oskelsynth patch");

    auto* saveBrowser = findDescendant<juce::FileBrowserComponent> (*saveDialog);
    ASSERT_NE (saveBrowser, nullptr);
    EXPECT_TRUE (saveBrowser->isSaveMode());
    // Nothing has been typed yet, so this is the name and folder that the editor suggests by
    // itself.
    EXPECT_EQ (saveBrowser->getSelectedFile (0), documents.getChildFile ("OskelSynth.oskelpatch"));

    // The patch is taken when the dialog is confirmed, so a change made while it is open is saved.
    processor.applyFactoryPreset (3);
    saveBrowser->setFileName (target.getFullPathName());
    // A result of 1 stands for the confirming button and 0 for cancelling. The chooser's callback
    // runs later, from the message loop, so the file exists only after the pumping below.
    saveDialog->exitModalState (1);
    pumpMessages (100);

    ASSERT_TRUE (target.existsAsFile());
    // Puts INIT ORBIT back, so that the ANGRY MOONS values expected at the end can come from the
    // loaded file alone.
    processor.applyFactoryPreset (0);

    click (*buttonWithText (*editor, "LOAD"));
    auto* loadDialog = waitForFileDialog();
    ASSERT_NE (loadDialog, nullptr);
    EXPECT_EQ (loadDialog->getName(), "Load oskelsynth patch");

    auto* loadBrowser = findDescendant<juce::FileBrowserComponent> (*loadDialog);
    ASSERT_NE (loadBrowser, nullptr);
    EXPECT_FALSE (loadBrowser->isSaveMode());

    // The starting folder is checked only where the documents folder exists, as a bare build
    // machine may not have one.
    if (documents.isDirectory())
    {
        EXPECT_EQ (loadBrowser->getRoot(), documents);
    }

    // A full path overrides the folder the browser opened in, so the patch is taken from the
    // scratch folder.
    loadBrowser->setFileName (target.getFullPathName());
    loadDialog->exitModalState (1);
    pumpMessages (100);

    expectPatch (processor, angryMoons);
    EXPECT_EQ (presetBox().getText(), "From Dialog");
    expectNoWindowOpens();
}

TEST_F (PatchCommands, CancellingTheSaveDialogWritesNothing)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file dialog would open";

    click (*buttonWithText (*editor, "SAVE"));
    auto* dialog = waitForFileDialog();
    ASSERT_NE (dialog, nullptr);

    // A valid name is entered before cancelling, so it is the result of 0 that prevents the write
    // and not the lack of a file name.
    findDescendant<juce::FileBrowserComponent> (*dialog)->setFileName (folder.getChildFile ("never").getFullPathName());
    dialog->exitModalState (0);

    expectNoWindowOpens();
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (PatchCommands, EditorClosedWhileTheLoadDialogIsOpenEndsTheCommandWithoutEffect)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a native file dialog would open";

    const auto file = writePatch ("Late.oskelpatch", stateOfPreset (3));

    click (*buttonWithText (*editor, "LOAD"));
    auto* dialog = waitForFileDialog();
    ASSERT_NE (dialog, nullptr);
    // The file is already chosen when the editor goes away, so a late callback would have
    // something to load.
    findDescendant<juce::FileBrowserComponent> (*dialog)->setFileName (file.getFullPathName());

    // The processor outlives its editor, as it does in a host, and can therefore still be checked
    // afterwards.
    editor.reset(); // the window closes; its dialog goes with it
    pumpMessages (100);

    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    // The chosen file holds ANGRY MOONS, so a cutoff of 4000 rather than 980 shows that it was not
    // loaded.
    expectPatch (processor, initOrbit);
}
