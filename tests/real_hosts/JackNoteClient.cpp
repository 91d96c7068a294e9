// A small JACK client that plays one note into a hosted synth and records what comes back, for the real-host
// tests. Everything is counted in JACK frames: the note starts and ends at exact frames of the recording, so
// the script that reads the recording needs no clock alignment.
//
//   JackNoteClient <midi input port> <left output port> <right output port> <out.wav>
//                  <seconds to record> <note> <note-on seconds> <note-off seconds>
//
// The recording starts at the first block after all three connections are made and is written as a 32-bit
// float stereo WAV file once it is complete.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
    struct Session
    {
        jack_port_t* midiOut = nullptr;
        jack_port_t* inputs[2] {};
        std::vector<float> recorded[2];
        jack_nframes_t totalFrames = 0, noteOnFrame = 0, noteOffFrame = 0;
        unsigned char note = 60;
        std::atomic<bool> armed { false };
        std::atomic<bool> finished { false };
        jack_nframes_t position = 0; // only the process callback touches this
    };

    // Runs on JACK's process thread: the buffers were sized before activation, so nothing here allocates.
    int process (jack_nframes_t numFrames, void* arg)
    {
        auto& s = *static_cast<Session*> (arg);
        auto* midi = jack_port_get_buffer (s.midiOut, numFrames);
        jack_midi_clear_buffer (midi);

        if (! s.armed.load() || s.finished.load())
            return 0;

        const auto blockStart = s.position;
        const auto blockEnd = blockStart + numFrames;

        auto sendAt = [&] (jack_nframes_t frame, unsigned char status, unsigned char velocity)
        {
            if (frame >= blockStart && frame < blockEnd)
            {
                const unsigned char message[] { status, s.note, velocity };
                jack_midi_event_write (midi, frame - blockStart, message, sizeof (message));
            }
        };

        sendAt (s.noteOnFrame, 0x90, 100);
        sendAt (s.noteOffFrame, 0x80, 0);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (s.inputs[channel], numFrames));

            for (jack_nframes_t i = 0; i < numFrames && blockStart + i < s.totalFrames; ++i)
                s.recorded[channel][blockStart + i] = in[i];
        }

        s.position = blockEnd;

        if (s.position >= s.totalFrames)
            s.finished.store (true);

        return 0;
    }

    template <typename Value> void put (std::FILE* file, Value value)
    {
        std::fwrite (&value, sizeof (value), 1, file); // little-endian host, as WAV wants
    }

    bool writeWav (const std::string& path, const Session& s, std::uint32_t sampleRate)
    {
        auto* file = std::fopen (path.c_str(), "wb");

        if (file == nullptr)
            return false;

        const std::uint32_t dataBytes = s.totalFrames * 2 * sizeof (float);
        std::fwrite ("RIFF", 1, 4, file);
        put<std::uint32_t> (file, 36 + dataBytes);
        std::fwrite ("WAVEfmt ", 1, 8, file);
        put<std::uint32_t> (file, 16);
        put<std::uint16_t> (file, 3); // IEEE float
        put<std::uint16_t> (file, 2);
        put<std::uint32_t> (file, sampleRate);
        put<std::uint32_t> (file, sampleRate * 2 * sizeof (float));
        put<std::uint16_t> (file, 2 * sizeof (float));
        put<std::uint16_t> (file, 32);
        std::fwrite ("data", 1, 4, file);
        put<std::uint32_t> (file, dataBytes);

        for (jack_nframes_t i = 0; i < s.totalFrames; ++i)
        {
            put (file, s.recorded[0][i]);
            put (file, s.recorded[1][i]);
        }

        return std::fclose (file) == 0;
    }

    int fail (const char* message)
    {
        std::fprintf (stderr, "JackNoteClient: %s\n", message);
        return 1;
    }
}

int main (int argc, char** argv)
{
    if (argc != 9)
        return fail (
            "usage: JackNoteClient <midi in> <left out> <right out> <out.wav> <seconds> <note> <on s> <off s>");

    const std::string midiTarget = argv[1], sources[2] { argv[2], argv[3] }, wavPath = argv[4];
    const auto seconds = std::atof (argv[5]), onSeconds = std::atof (argv[7]), offSeconds = std::atof (argv[8]);

    auto* client = jack_client_open ("oskel_note_client", JackNoStartServer, nullptr);

    if (client == nullptr)
        return fail ("cannot connect to the JACK server");

    const auto sampleRate = jack_get_sample_rate (client);
    Session session;
    session.note = (unsigned char) std::atoi (argv[6]);
    session.totalFrames = (jack_nframes_t) (seconds * sampleRate);
    session.noteOnFrame = (jack_nframes_t) (onSeconds * sampleRate);
    session.noteOffFrame = (jack_nframes_t) (offSeconds * sampleRate);

    for (auto& channel : session.recorded)
        channel.assign (session.totalFrames, 0.0f);

    session.midiOut = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    session.inputs[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    session.inputs[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    if (session.midiOut == nullptr || session.inputs[0] == nullptr || session.inputs[1] == nullptr)
        return fail ("cannot register ports");

    jack_set_process_callback (client, process, &session);

    if (jack_activate (client) != 0)
        return fail ("cannot activate the client");

    if (jack_connect (client, jack_port_name (session.midiOut), midiTarget.c_str()) != 0
        || jack_connect (client, sources[0].c_str(), jack_port_name (session.inputs[0])) != 0
        || jack_connect (client, sources[1].c_str(), jack_port_name (session.inputs[1])) != 0)
    {
        jack_client_close (client);
        return fail ("cannot connect to the synth's ports");
    }

    session.armed.store (true);

    // The dummy driver without real-time scheduling runs a little slower than the wall clock: allow for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (2.0 * seconds + 10.0);

    while (! session.finished.load())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            jack_client_close (client);
            return fail ("the recording did not complete in time");
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    jack_deactivate (client);
    jack_client_close (client);

    if (! writeWav (wavPath, session, sampleRate))
        return fail ("cannot write the recording");

    return 0;
}
