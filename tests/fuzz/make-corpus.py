#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: a few state files, valid and damaged, that start it near the loader's edges.
Run once from anywhere; the files are committed, the fuzzer itself only ever grows a copy of them."""
import pathlib
import struct

MAGIC = struct.pack("<I", 0x21324356)  # "VC2!"
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?> '

DEFAULTS = [("waveform", "0"), ("waveform2", "2"), ("oscMix", "0.25"), ("detune", "7"), ("noise", "0"),
            ("attack", "0.02"), ("decay", "0.25"), ("sustain", "0.7"), ("release", "0.4"), ("cutoff", "4000"),
            ("resonance", "0.2"), ("filterEnv", "0.35"), ("drive", "2"), ("spread", "0.75"), ("depth", "0.7"),
            ("motion", "0.25"), ("gain", "-8")]

CHANGED = [("waveform", "1"), ("waveform2", "0"), ("oscMix", "0.32"), ("detune", "0.13"), ("noise", "0.14"),
           ("attack", "0.005"), ("decay", "0.12"), ("sustain", "0.25"), ("release", "0.22"), ("cutoff", "980"),
           ("resonance", "0.76"), ("filterEnv", "0.78"), ("drive", "15"), ("spread", "1"), ("depth", "0.45"),
           ("motion", "0.94"), ("gain", "-12")]


def xml(values, root="PARAMETERS"):
    children = "".join(f'<PARAM id="{i}" value="{v}"/>' for i, v in values)
    return (DECLARATION + f"<{root}>{children}</{root}>").encode("utf-8")


def state(text, length=None, final_zero=True, magic=MAGIC):
    n = len(text) if length is None else length
    return magic + struct.pack("<I", n) + text + (b"\0" if final_zero else b"")


default = xml(DEFAULTS)
corpus = {
    "default.state": state(default),
    "changed.state": state(xml(CHANGED)),
    "no-final-zero.state": state(default, final_zero=False),
    "truncated.state": state(default, final_zero=False)[: 8 + len(default) // 2],
    "wrong-magic.state": state(default, magic=b"VC2?"),
    "lower-case-root.state": state(xml(CHANGED, root="parameters")),
    "huge-n.state": state(default, length=0xFFFFFFF0),
    "zero-n.state": state(default, length=0),
    "only-cutoff.state": state(xml([("cutoff", "100000")])),
    "odd-values.state": state(xml([("cutoff", "nan"), ("drive", "inf"), ("gain", "-1e39"), ("detune", "abc"),
                                   ("waveform", "7"), ("bogus", "3")])),
    "no-value.state": state((DECLARATION + '<PARAMETERS><PARAM id="cutoff"/><PARAM id="gain" val="-3"/>'
                             '</PARAMETERS>').encode("utf-8")),
    "text-between.state": state((DECLARATION + '<PARAMETERS>my bass<PARAM id="drive" value="9"/>'
                                 '</PARAMETERS>').encode("utf-8")),
    "empty-root.state": state((DECLARATION + "<PARAMETERS/>").encode("utf-8")),
    "not-xml.state": state(b"just some words"),
    "eight-bytes.state": state(b"")[:8],
    # States that once broke the loader, kept so every run tries them first.
    "cut-utf8.state": state(b"<?\xf2-\xf2\xf2\xf2\xf2\xf2\xf2\xf2-?>", final_zero=False),
    "bad-utf8-end.state": state(b"\xc3", final_zero=False),
    "twice-value.state": state((DECLARATION + '<PARAMETERS><PARAM id="sustain" value="0.2" value="0.5"/>'
                                '</PARAMETERS>').encode("utf-8")),
    "twice-id.state": state((DECLARATION + '<PARAMETERS><PARAM id="sustain" id="noise" value="0.5"/>'
                             '</PARAMETERS>').encode("utf-8")),
    "instruction-in-text.state": state(b"<PARAMETERS><?x?>a</PARAMETERS>"),
    "cut-reference.state": state(b"<PARAMETERS>&#x", final_zero=False),
    # The fuzzer's own find: its "&#xbc" runs into a zero byte inside the text.
    "reference-before-zero.state": bytes.fromhex(
        "56433221fc0000003c3f786d6c2076657273696f6e3d22312e302220656e636f3c504152414d45544552533e6469673d225554462d38"
        "223f3e203c504152414d45544552533e3c504152414d2069643d226375746f6666222076616c75653d226e616e222f3e3c504152414d"
        "2069643d226472697665222076616c75653d22696e66222f3e3c504152414d2069643d226761696e222076616c75653d222d32653339"
        "222f3e5d3c504152414d2069643d22646574757370726561646e65223b76613f7565262378626300000008222f3e3c4f504152414d20"
        "69643d2277617665666f726d222076616c75653d2237222f3e3cfeffffff504152414d2069643d22626f677573222076616c75653d22"
        "33222f3e3c2f504152414d45544552533e00"),
    # JUCE expands entities of a document type declaration by rules of its own: let the fuzzer work on them.
    "doctype-entity.state": state(b'<!DOCTYPE PARAMETERS [ <!ENTITY b "1" > <!ENTITY a "x&b;" > ]>'
                                  b'<PARAMETERS><PARAM id="cutoff" value="&a;"/></PARAMETERS>'),
    # Well-formed, but JUCE skips a DOCTYPE by counting brackets: the '>' in the entity ends it early for JUCE.
    "doctype-bracket-in-entity.state": state((DECLARATION + '<!DOCTYPE PARAMETERS [<!ENTITY x ">><PARAMETERS>'
                                              '<?p?>x</PARAMETERS>">]><PARAMETERS/>').encode("utf-8")),
    "doctype-entities-name-each-other.state": state(b'<!DOCTYPE PARAMETERS [<!ENTITY a "&b;&b;"><!ENTITY b "&a;">]>'
                                                    b'<PARAMETERS><PARAM id="cutoff" value="1"/></PARAMETERS>'),
    # Far deeper than a state nests (each level is a recursion in JUCE's reader), yet inside the fuzzer's length.
    "deep-nesting.state": state(("<PARAMETERS>" + "<a>" * 500 + "</a>" * 500 + "</PARAMETERS>").encode("utf-8")),
    # An exponent far too long for JUCE's number reader, which gathers it into an int.
    "long-exponent.state": state((DECLARATION + '<PARAMETERS><PARAM id="gain" value="-1277777771e3977777777777777"/>'
                                  '<PARAM id="cutoff" value="5E-39777777777"/></PARAMETERS>').encode()),
    "references.state": state((DECLARATION + '<PARAMETERS><PARAM id="cutoff" value="&#x31;2&#51;4"/>'
                               '<!-- note --><![CDATA[x]]></PARAMETERS>').encode("utf-8")),
}

folder = pathlib.Path(__file__).resolve().parent / "corpus"
folder.mkdir(exist_ok=True)
for name, data in corpus.items():
    (folder / name).write_bytes(data)
