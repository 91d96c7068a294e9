#!/usr/bin/env python3
"""Writes the MIDI fuzzer's seed corpus (tests/fuzz/midi_corpus): small Standard MIDI Files, sound and damaged,
that start midi_fuzzer near the reader's edges, and the hostile files that once made the renderer write for
ever, end no note, or read for minutes. Run once from anywhere; the files are committed, the fuzzer itself only
ever grows a copy of them."""
import pathlib
import struct


def vlq(value):
    """A variable-length quantity: seven bits a byte, the high bit set on all but the last."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def header(file_type, num_tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, file_type, num_tracks, division)


def track(body, end=True):
    """A track chunk of (delta, event bytes) pairs, with an end-of-track meta event unless told otherwise."""
    data = b"".join(vlq(delta) + event for delta, event in body)
    if end:
        data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def smf(file_type, division, *tracks):
    return header(file_type, len(tracks), division) + b"".join(tracks)


def tempo(microseconds):
    return b"\xff\x51\x03" + microseconds.to_bytes(3, "big")


def time_signature(numerator, denominator_power):
    return b"\xff\x58\x04" + bytes([numerator, denominator_power, 24, 8])


def on(channel, note, velocity=100):
    return bytes([0x90 | channel, note, velocity])


def off(channel, note, velocity=64):
    return bytes([0x80 | channel, note, velocity])


def cc(channel, number, value):
    return bytes([0xB0 | channel, number, value])


def bend(channel, value):
    return bytes([0xE0 | channel, value & 0x7F, value >> 7])


# A short phrase on one channel: C E G C, a quarter each.
phrase = [(0, on(0, 60)), (480, off(0, 60)), (0, on(0, 64)), (480, off(0, 64)), (0, on(0, 67)), (480, off(0, 67)),
          (0, on(0, 72)), (480, off(0, 72))]

conductor = track([(0, tempo(500000)), (0, time_signature(4, 2)), (960, tempo(750000)), (960, tempo(400000))])

corpus = {
    "type0.mid": smf(0, 480, track([(0, tempo(500000))] + phrase)),
    "type1-tempo-map.mid": smf(1, 480, conductor, track(phrase),
                               track([(240, bytes([0xB1, 64, 127])), (0, on(1, 48)), (1440, off(1, 48)),
                                      (0, bytes([0xB1, 64, 0])), (0, bytes([0xE1, 0, 0x50])), (0, bytes([0xC1, 5])),
                                      (0, bytes([0xD1, 40]))])),
    # 25 frames a second, 40 ticks a frame: a millisecond a tick.
    "smpte-25x40.mid": smf(0, 0xE728, track([(0, on(0, 60)), (500, off(0, 60))])),
    "smpte-drop-frame.mid": smf(0, 0xE350, track([(0, on(0, 62)), (2997, off(0, 62))])),
    # Running status: after the first note-on only data bytes, note-offs as note-ons of velocity 0.
    "running-status.mid": smf(0, 96, track([(0, b"\x90\x3c\x64"), (96, b"\x3c\x00"), (0, b"\x3e\x64"),
                                            (96, b"\x3e\x00"), (0, b"\xff\x01\x04text"), (0, b"\x40\x64"),
                                            (96, b"\x40\x00")])),
    "sysex.mid": smf(0, 96, track([(0, b"\xf0\x05\x7e\x7f\x09\x01\xf7"), (0, on(0, 60)),
                                   (10, b"\xf0\x03\x43\x12\x00"), (10, b"\xf7\x02\x43\xf7"), (76, off(0, 60))])),
    "type2.mid": smf(2, 96, track(phrase), track(phrase)),
    "riff-wrapped.mid": (lambda inner: b"RIFF" + struct.pack("<I", len(inner) + 12) + b"RMIDdata"
                         + struct.pack("<I", len(inner)) + inner)(smf(0, 480, track(phrase))),
    "alien-chunk.mid": header(1, 2, 480) + b"XFIH" + struct.pack(">I", 4) + b"abcd" + conductor + track(phrase),
    "truncated-track.mid": smf(0, 480, track(phrase))[:-9],
    "no-end-of-track.mid": smf(0, 480, track(phrase, end=False)),
    "status-in-data.mid": smf(0, 480, track([(0, on(0, 60)), (10, b"\x90\x3c\x90"), (10, off(0, 60))])),
    "system-common.mid": smf(0, 480, track([(0, b"\xf8"), (0, on(0, 60)), (0, b"\xf2\x10\x20"), (480, off(0, 60))])),
    # Notes the reader must end itself: one struck again, one left hanging at its track's end, one ending and
    # starting again at the same tick.
    "struck-again.mid": smf(0, 480, track([(0, on(0, 60)), (480, on(0, 60)), (480, off(0, 60))])),
    "hanging-note.mid": smf(1, 480, track([(0, tempo(500000)), (1920, b"\xff\x01\x03end")]),
                            track([(0, on(2, 55)), (960, bytes([0xB2, 1, 20]))])),
    "same-tick-restrike.mid": smf(0, 480, track([(0, on(0, 60)), (480, on(0, 60)), (0, off(0, 60)),
                                                 (480, off(0, 60))])),
    # Notes of no length: struck and let go at one tick in both orders, twice over, one of them under the
    # pedal, and a note struck on the last tick under the pedal.
    "zero-length-notes.mid": smf(0, 480, track([(0, on(0, 60)), (0, off(0, 60)), (240, off(0, 62)), (0, on(0, 62)),
                                                (0, off(0, 62)), (0, on(0, 62)), (240, bytes([0xB0, 64, 127])),
                                                (0, on(0, 64)), (0, off(0, 64)), (240, bytes([0xB0, 64, 0]))])),
    "last-tick-under-pedal.mid": smf(0, 480, track([(0, bytes([0xB0, 64, 127])), (480, on(0, 60))])),
    # The hostile files: 142 years in (slowest tempo, one tick a quarter note, the largest delta), a division
    # of 0 ticks per quarter note, SMPTE time with 0 ticks per frame, a thousand note-ons at one instant with
    # no note-off, and a thousand note-ons followed by their note-offs at that same instant.
    "142-years.mid": smf(0, 1, track([(0, tempo(0xFFFFFF)), (0x0FFFFFFF, on(0, 60)), (0, off(0, 60))])),
    "zero-division.mid": smf(0, 0, track(phrase)),
    "smpte-zero-ticks.mid": smf(0, 0xE700, track(phrase)),
    "many-notes-one-instant.mid": smf(0, 480, track([(0, on(i % 16, (i // 16) % 128)) for i in range(1000)])),
    "many-pairs-one-instant.mid": smf(0, 480, track([(0, on(0, i % 128)) for i in range(500)]
                                                    + [(0, off(0, i % 128)) for i in range(500)])),
    "many-tempos.mid": smf(1, 24, track([(1, tempo(300000 + 1000 * (i % 100))) for i in range(400)]),
                           track([(3, on(0, 60 + i % 12)) if i % 2 == 0 else (3, off(0, 60 + (i - 1) % 12))
                                  for i in range(200)])),
    # How notes are played: an MPE lower zone set by its MPE Configuration Message (RPN 6 on channel 1), bend
    # ranges by RPN 0 with and without the cents LSB, member and master bend, channel pressure, polyphonic
    # aftertouch and slide (CC 74); then the hostile kinds: an MCM on a middle channel and one asking 16
    # members, a data entry with no RPN, an NRPN's data, a range past 96 semitones, the zone ended again.
    "mpe-zone.mid": smf(0, 480, track(
        [(0, cc(0, 101, 0)), (0, cc(0, 100, 6)), (0, cc(0, 6, 15)),
         (0, cc(1, 101, 0)), (0, cc(1, 100, 0)), (0, cc(1, 6, 24)),
         (0, bend(1, 10240)), (0, bytes([0xD1, 90])), (0, cc(1, 74, 100)), (0, on(1, 60)),
         (0, bend(2, 6000)), (0, bytes([0xD2, 30])), (0, cc(2, 74, 10)), (0, on(2, 64)),
         (240, bend(0, 4096)), (0, bytes([0xD0, 127])), (0, cc(0, 74, 127)),
         (240, off(1, 60)), (0, off(2, 64)),
         (0, cc(0, 101, 0)), (0, cc(0, 100, 6)), (0, cc(0, 6, 0))])),
    "bend-ranges-and-pressure.mid": smf(0, 480, track(
        [(0, cc(0, 101, 0)), (0, cc(0, 100, 0)), (0, cc(0, 6, 7)), (0, cc(0, 38, 50)), (0, bend(0, 16383)),
         (0, on(0, 60)), (0, on(0, 67)), (60, bytes([0xA0, 60, 127])), (60, bytes([0xA0, 67, 20])),
         (60, bytes([0xD0, 64])), (120, off(0, 60)), (0, off(0, 67))])),
    "hostile-rpns.mid": smf(0, 480, track(
        [(0, cc(4, 101, 0)), (0, cc(4, 100, 6)), (0, cc(4, 6, 15)),
         (0, cc(15, 101, 0)), (0, cc(15, 100, 6)), (0, cc(15, 6, 16)),
         (0, cc(3, 6, 24)), (0, cc(3, 99, 0)), (0, cc(3, 98, 0)), (0, cc(3, 6, 24)), (0, cc(3, 38, 99)),
         (0, cc(3, 101, 0)), (0, cc(3, 100, 0)), (0, cc(3, 6, 127)), (0, cc(3, 38, 127)), (0, bend(3, 0)),
         (0, cc(3, 101, 127)), (0, cc(3, 100, 127)), (0, cc(3, 6, 12)),
         (0, on(3, 60)), (0, on(14, 60)), (240, off(3, 60)), (0, off(14, 60))])),
}

assert len(corpus["142-years.mid"]) == 44

folder = pathlib.Path(__file__).resolve().parent / "midi_corpus"
folder.mkdir(exist_ok=True)
for name, data in corpus.items():
    (folder / name).write_bytes(data)
