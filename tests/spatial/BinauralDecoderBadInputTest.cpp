// A SOFA file the decoder cannot use gives no decoder (and no HRTF set) and one clear line, never a crash or a
// hang; so does a spec the decoder cannot play.

#include <gtest/gtest.h>

#include "spatial/BinauralDecoder.h"
#include "spatial/HrtfSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace
{
    // Used in two ways: the bad-file pass waits on a second thread for at most this long, while
    // the other tests call the reader directly and compare the elapsed time once it has returned.
    constexpr auto deadline = std::chrono::seconds (30);

    // One row of the bad-file table below. A row is plain data plus a recipe, so one loop can put
    // the same files before either reader.
    struct BadFile
    {
        const char* name;
        // Called when the row's turn comes, with a folder that already exists, and returns the
        // path to read. Building the table therefore touches no disk.
        std::function<juce::File (const juce::File& folder)> make;
        // Looked for in the text after the file's path, not in the whole error line. Otherwise the
        // "a folder" row would pass on the name folder.sofa alone, whatever reason was given.
        const char* reasonContains;
    };

    // Hands the file back so that a row can write and return it in one statement. The bytes must
    // not be empty, since replaceWithData would then delete the file.
    juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // The first bytes of the default set, at most `keep` of them. The clamp means setSize can
    // shrink the block but not grow it, so asking for more than there is gives the whole file and
    // no made-up bytes.
    juce::MemoryBlock defaultSetBytes (size_t keep)
    {
        juce::MemoryBlock whole;
        BinauralDecoder::defaultSofaFile().loadFileAsData (whole);
        whole.setSize (std::min (keep, whole.getSize()));
        return whole;
    }

    // The default set with some of its dimensions declared larger than they are. A SOFA file names each
    // dimension's size at the end of the text of its netCDF dimension scale, and libmysofa reads the sizes
    // from there, so these files declare a set as large as we like while holding only the default set's data.
    // libmysofa's own resampler refuses a set whose data does not fill its dimensions (as "damaged"); our
    // reader must see the dimensions first and name what is too large.
    juce::File writeDefaultSetDeclaring (const juce::File& folder, const char* name,
                                         std::initializer_list<std::pair<int, int>> sizes)
    {
        auto bytes = defaultSetBytes (std::numeric_limits<size_t>::max());
        const juce::String prefix ("This is a netCDF dimension but not a netCDF variable.");

        // Replacements are made one after another in the same block, so a later search sees the
        // earlier edits.
        for (const auto& [from, to] : sizes)
        {
            // The number is padded to ten characters, so 512 becomes seven spaces and three
            // digits, and 4000000 three spaces and seven digits. Old and new text are then equally
            // long, and overwriting in place shifts nothing else in the file.
            const auto text = [&prefix] (int size)
            {
                return prefix + juce::String (size).paddedLeft (' ', 10);
            };
            const auto* begin = static_cast<const char*> (bytes.getData());
            const auto* end = begin + bytes.getSize();
            const auto old = text (from);
            // Finds the first match and no further ones. Searching for the prefix and padding
            // together keeps 512 from matching the tail of a longer number or stray digits in the
            // data. `old` has to be a named variable because the search reads through pointers
            // into it.
            const auto* found = std::search (begin, end, old.toRawUTF8(), old.toRawUTF8() + old.length());

            // Without this failure a default set with other dimensions would be written out
            // unchanged, and the row would no longer test an oversized declaration. The sizes 710
            // and 512 in the rows below must follow the default set.
            if (found == end)
                ADD_FAILURE() << "the default set names no dimension of size " << from;
            else
                bytes.copyFrom (text (to).toRawUTF8(), (int) (found - begin), (size_t) text (to).length());
        }

        return writeBytes (folder.getChildFile (name), bytes);
    }

    // The rows share one folder for a whole pass, so their file names must differ: mkfifo fails on
    // a path that exists, and "missing" relies on no other row making its file.
    const BadFile badFiles[] = {
        { "missing", [] (const juce::File& folder) { return folder.getChildFile ("no-such-head.sofa"); },
          "no such file" },
        { "a folder",
          [] (const juce::File& folder)
          {
              auto dir = folder.getChildFile ("folder.sofa");
              dir.createDirectory();
              return dir;
          },
          "folder" },
        { "empty",
          [] (const juce::File& folder)
          {
              auto file = folder.getChildFile ("empty.sofa");
              file.create(); // (replaceWithData with no bytes would delete the file instead)
              return file;
          },
          "empty" },
        { "a text file renamed .sofa",
          [] (const juce::File& folder)
          {
              const juce::String text ("These are not the head responses you are looking for.\n");
              return writeBytes (folder.getChildFile ("text.sofa"),
                                 juce::MemoryBlock (text.toRawUTF8(), (size_t) text.length()));
          },
          "not a SOFA" },
        { "the default set cut in half",
          [] (const juce::File& folder)
          {
              // The opening bytes are still those of a usable file, so the damage shows only
              // further in.
              const auto size = (size_t) BinauralDecoder::defaultSofaFile().getSize();
              return writeBytes (folder.getChildFile ("half.sofa"), defaultSetBytes (size / 2));
          },
          "" },
        { "the default set cut after its first 3000 bytes",
          [] (const juce::File& folder)
          { return writeBytes (folder.getChildFile ("head.sofa"), defaultSetBytes (3000)); },
          "" },
        { "the default set without its last byte",
          [] (const juce::File& folder)
          {
              const auto size = (size_t) BinauralDecoder::defaultSofaFile().getSize();
              return writeBytes (folder.getChildFile ("short.sofa"), defaultSetBytes (size - 1));
          },
          "" },
        { "an HDF5 signature followed by noise",
          [] (const juce::File& folder)
          {
              // The length is given explicitly so that the literal's closing zero is left out: one
              // byte 0x89, three letters, then CR, LF, 0x1A and LF make eight.
              juce::MemoryBlock bytes ("\x89HDF\r\n\x1a\n", 8);
              // The fixed seed gives the same 4096 bytes on each run, so a failure can be
              // repeated.
              juce::Random random (99);
              for (int i = 0; i < 4096; ++i)
              {
                  const auto b = (char) random.nextInt (256);
                  bytes.append (&b, 1);
              }
              return writeBytes (folder.getChildFile ("noise.sofa"), bytes);
          },
          "" },
        // 512 samples at 44.1 kHz declared as 4,000,000: 4.4 million at 48 kHz.
        { "responses declared millions of samples long",
          [] (const juce::File& folder) {
              return writeDefaultSetDeclaring (folder, "long.sofa", { { 512, 4000000 } });
          },
          "longer than 8192 samples at 48000 Hz" },
        { "more directions declared than are read",
          [] (const juce::File& folder) {
              // 20000 directions of 512 samples, about 557 at 48 kHz, also come to more than 2^23
              // samples in total. The expected text therefore pins down that the direction bound
              // is the one reported.
              return writeDefaultSetDeclaring (folder, "many.sofa", { { 710, 20000 } });
          },
          "it has 20000 directions (at most 16384" },
        // Each within its own bound, together 16000 x 654 samples at 48 kHz, more than 2^23.
        { "more response samples declared than are read",
          [] (const juce::File& folder) {
              // 600 samples at 44.1 kHz become 653.06 at 48 kHz, rounded up to 654. 16000 is below
              // 16384 and 654 below 8192, but their product is 10,464,000 against a bound of
              // 8,388,608.
              return writeDefaultSetDeclaring (folder, "large.sofa", { { 710, 16000 }, { 512, 600 } });
          },
          "16000 directions of 654 samples" },
        { "one direction more declared than the file holds",
          [] (const juce::File& folder) {
              // 711 is far inside the bounds on size, so the refusal has to come from comparing
              // the declared size with the data present.
              return writeDefaultSetDeclaring (folder, "short-of-one.sofa", { { 710, 711 } });
          },
          "incomplete" },
        { "a pipe",
          [] (const juce::File& folder)
          {
              const auto fifo = folder.getChildFile ("pipe.sofa");
              // Nothing ever writes to this pipe, so a plain open for reading would block; the
              // reader has to look at the file's type first. EXPECT is used because ASSERT cannot
              // return from a function that gives back a value.
              EXPECT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
              return fifo;
          },
          "not a regular file" },
        { "a link to a pipe",
          [] (const juce::File& folder)
          {
              const auto fifo = folder.getChildFile ("linked-pipe");
              EXPECT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
              const auto link = folder.getChildFile ("link.sofa");
              // Called on the target, with the link's path as the argument. The reader must judge
              // what the link leads to, not the link itself.
              EXPECT_TRUE (fifo.createSymbolicLink (link, true));
              return link;
          },
          "not a regular file" },
        { "a device that never ends", [] (const juce::File&) { return juce::File ("/dev/zero"); },
          "not a regular file" },
        // Sparse: it takes no room on the disk, and must not be read.
        { "a file larger than the bound",
          [] (const juce::File& folder)
          {
              const auto file = folder.getChildFile ("huge.sofa");
              file.create();
              // One byte over the bound, the smallest size that must be refused. truncate does not
              // make a file, hence the create before it.
              EXPECT_EQ (truncate (file.getFullPathName().toRawUTF8(), HrtfSet::maxFileSize + 1), 0);
              return file;
          },
          "larger than 256 MiB" },
    };
}

namespace
{
    // A reader of SOFA files, as the tests call it: whether it built anything, and its error line.
    using Reader = std::function<std::pair<bool, juce::String> (const juce::File&, double sampleRate)>;

    // Pairs a reader with the name shown in failure traces.
    struct NamedReader
    {
        const char* name;
        Reader read;
    };

    // The two loaders return different types, so each lambda reduces its result to whether
    // something was built, plus the error. The bad-file tests pick a reader by index, so the order
    // here matters.
    const NamedReader readers[] {
        { "BinauralDecoder::create",
          [] (const juce::File& file, double rate)
          {
              juce::String error;
              // A block of 512 samples and two channels can be played, which leaves the file or
              // the rate as the cause of a refusal.
              const auto decoder = BinauralDecoder::create (file, { rate, 512, 2 }, error);
              return std::make_pair (decoder != nullptr, error);
          } },
        { "HrtfSet::load",
          [] (const juce::File& file, double rate)
          {
              juce::String error;
              const auto set = HrtfSet::load (file, rate, error);
              return std::make_pair (set != nullptr, error);
          } },
    };

    // Makes the files one by one and puts each before `read`, checking that nothing is built and
    // that the error is one line with the path and a reason. An ASSERT in here leaves this
    // function, not the calling test.
    void expectEveryBadFileRefused (const Reader& read)
    {
        // createTempFile only picks an unused name; the directory is made on the next line.
        const auto folder = juce::File::createTempFile ("binaural-bad-input");
        ASSERT_TRUE (folder.createDirectory());

        for (const auto& bad : badFiles)
        {
            SCOPED_TRACE (bad.name);
            const auto file = bad.make (folder);

            // Each attempt runs on its own thread against a deadline: a reader that hangs fails the run instead
            // of holding up CI (the stuck thread is left behind and the test executable ends with the failure).
            auto attempt = std::make_shared<std::promise<std::pair<bool, juce::String>>>();
            auto result = attempt->get_future();
            // Everything is captured by value because the detached thread may outlive this loop
            // pass, and the shared promise stays alive for it. A future from std::async would wait
            // for the thread in its destructor, bringing the hang back. The figures expected in
            // the table, such as 654 samples, hold for this rate of 48000 Hz.
            std::thread ([attempt, file, read] { attempt->set_value (read (file, 48000.0)); }).detach();

            if (result.wait_for (deadline) != std::future_status::ready)
            {
                ADD_FAILURE() << "reading took longer than " << deadline.count() << " s";
                std::cerr << "stuck reading " << file.getFullPathName() << std::endl;
                // Leaves without running static destructors, which would pull objects such as the
                // tables from under the stuck thread. The temporary folder stays on disk in this
                // case.
                std::_Exit (1);
            }

            const auto [built, error] = result.get();
            EXPECT_FALSE (built);
            EXPECT_TRUE (error.startsWith ("cannot read HRTF file " + file.getFullPathName() + ": ")) << error;
            // Empty if the path is not in the message, so the length check below fails as well.
            const auto reason = error.fromFirstOccurrenceOf (file.getFullPathName() + ": ", false, false);
            EXPECT_GT (reason.trim().length(), 0) << error;
            EXPECT_FALSE (error.containsAnyOf ("\r\n")) << error;
            EXPECT_TRUE (reason.contains (bad.reasonContains)) << error;
            std::cout << "[ figures  ] " << bad.name << " -> " << error << std::endl;
        }

        folder.deleteRecursively();
    }
}

TEST (BinauralDecoderBadInput, UnusableFileGivesNoDecoderAndOneLineNamingFileAndReason)
{
    expectEveryBadFileRefused (readers[0].read);
}

TEST (HrtfSetBadInput, UnusableFileGivesNoSetAndOneLineNamingFileAndReason)
{
    expectEveryBadFileRefused (readers[1].read);
}

// The file is the good default set, so the rate alone is at fault. 7999 lies one below the 8000 Hz
// that the next test opens.
TEST (BinauralDecoderBadInput, SampleRateOutsideWhatCanBeResampledIsRefused)
{
    for (const auto& reader : readers)
    {
        // NaN needs its own case: it compares false with everything, so a check written as "below
        // the minimum or above the maximum" would let it through.
        for (const auto rate : { 0.0, -48000.0, 1000.0, 7999.0, 768001.0, std::numeric_limits<double>::quiet_NaN() })
        {
            SCOPED_TRACE (std::string (reader.name) + " at " + std::to_string (rate) + " Hz");
            const auto start = std::chrono::steady_clock::now();
            const auto [built, error] = reader.read (BinauralDecoder::defaultSofaFile(), rate);
            EXPECT_FALSE (built);
            EXPECT_LT (std::chrono::steady_clock::now() - start, deadline);
            EXPECT_TRUE (error.startsWith ("cannot read HRTF file ")) << error;
        }
    }
}

TEST (BinauralDecoderBadInput, DefaultSetOpensAtTheLowestRateTheRendererTakes)
{
    juce::String error;
    const auto start = std::chrono::steady_clock::now();
    const auto decoder = BinauralDecoder::create (BinauralDecoder::defaultSofaFile(), { 8000.0, 512, 2 }, error);
    EXPECT_LT (std::chrono::steady_clock::now() - start, deadline);
    EXPECT_NE (decoder, nullptr) << error;
    // Success must also leave the error empty, so a caller may not find a message beside a working
    // decoder.
    EXPECT_TRUE (error.isEmpty()) << error;
}

namespace
{
    struct BadSpec
    {
        const char* name;
        // Sample rate, largest block and channel count, in that order. The block size is unsigned:
        // -512 wraps to 4294967296 - 512 = 4294966784, and 1u << 31 is 2147483648, one more than
        // the largest int. The messages must quote these values, not a negative number.
        BinauralDecoder::ProcessSpec spec;
        const char* reasonContains;
    };

    // clang-format off
    const BadSpec badSpecs[] {
        { "no block size",                 { 48000.0, 0, 2 },                   "blocks of at most 0 samples" },
        { "a block size of -512 cast",     { 48000.0, (juce::uint32) -512, 2 }, "blocks of at most 4294966784 samples" },
        { "a block size beyond an int",    { 48000.0, 1u << 31, 2 },            "blocks of at most 2147483648 samples" },
        { "one channel",                   { 48000.0, 512, 1 },                 "not 1" },
        { "an AmbiX bus's sixteen",        { 48000.0, 512, 16 },                "not 16" },
    };
    // clang-format on
}

TEST (BinauralDecoderBadInput, SpecItCannotPlayIsRefusedInOneLineBeforeTheFileIsOpened)
{
    // A pipe: had the decoder opened the file, the reader would have refused it as a pipe.
    const auto folder = juce::File::createTempFile ("binaural-bad-spec");
    ASSERT_TRUE (folder.createDirectory());
    const auto fifo = folder.getChildFile ("pipe.sofa");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& bad : badSpecs)
    {
        SCOPED_TRACE (bad.name);
        juce::String error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (BinauralDecoder::create (fifo, bad.spec, error), nullptr);
        EXPECT_LT (std::chrono::steady_clock::now() - start, deadline);
        EXPECT_TRUE (error.contains (bad.reasonContains)) << error;
        // This is the proof of order: a message about the pipe would mean the file was looked at
        // before the spec.
        EXPECT_FALSE (error.contains ("regular file")) << error;
        EXPECT_FALSE (error.containsAnyOf ("\r\n")) << error;
        std::cout << "[ figures  ] " << bad.name << " -> " << error << std::endl;
    }

    folder.deleteRecursively();
}

// Covers the overload that takes a set already loaded, where no file is read and the set's own
// rate becomes a further condition on the spec.
TEST (BinauralDecoderBadInput, SetPlayedAtAnotherRateOrWithASpecItCannotPlayGivesNoDecoder)
{
    juce::String error;
    const auto set = HrtfSet::load (BinauralDecoder::defaultSofaFile(), 44100.0, error);
    ASSERT_NE (set, nullptr) << error;

    std::vector<BadSpec> cases (std::begin (badSpecs), std::end (badSpecs));
    // The copied rows are moved to the set's rate, so that a mismatch of rates cannot be what
    // refuses them.
    for (auto& bad : cases)
        bad.spec.sampleRate = 44100.0;

    // Block size and channels are fine here, leaving the rate as the one thing wrong.
    cases.push_back (
        { "a rate the set was not read for", { 48000.0, 512, 2 }, "the HRTF set was read for 44100 Hz, not 48000 Hz" });

    for (const auto& bad : cases)
    {
        SCOPED_TRACE (bad.name);
        // Cleared so that a message left by the previous case cannot satisfy the checks on this
        // one.
        error.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (BinauralDecoder::create (*set, bad.spec, error), nullptr);
        EXPECT_LT (std::chrono::steady_clock::now() - start, deadline);
        EXPECT_TRUE (error.contains (bad.reasonContains)) << error;
        EXPECT_FALSE (error.containsAnyOf ("\r\n")) << error;
    }

    // The smallest block size there is, at the set's own rate, plays.
    error.clear();
    EXPECT_NE (BinauralDecoder::create (*set, { 44100.0, 1, 2 }, error), nullptr) << error;
    EXPECT_TRUE (error.isEmpty()) << error;
}
