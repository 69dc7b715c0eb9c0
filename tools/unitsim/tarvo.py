"""The Tarvo: a 2-input, 6-output loudspeaker processor with 14 presets.

Data only: its block parameters in the order the program sends a whole preset, the extra forms
its gains and output equalizers take, the lock bits and the meters.
"""

import math

from processor import Form, Index, Meters, Param, ProcessorModel, f32, gain_forms

INPUTS, OUTPUTS = 2, 6
INPUT_EQ_BANDS, OUTPUT_EQ_BANDS = 8, 13
BYPASS_EQ = 0       # equalizer band type "Bypass"
BYPASS_XOVER = 8    # crossover family "Bypass"

OUT = Index("output", tuple(range(1, OUTPUTS + 1)))
OUT_AND_MASTER = Index("output", tuple(range(1, OUTPUTS + 1)) + (-1,))
IN = Index("input", tuple(range(1, INPUTS + 1)))

LOCKS = {
    0x10000: "Input Mixer",
    0x20000: "CrossOvers",
    0x40000: "Output Equalizers",
    0x80000: "Input Equalizers",
    0x100000: "Limiters",
    0x200000: "Output Gains",
    0x400000: "Input Gains",
    0x800000: "Output Delays",
    0x1000000: "Input Delays",
}


def band_frequency(band, bands):
    """A fresh equalizer's band frequencies: log-spaced above 20 Hz, the top one at 15 kHz."""
    step = math.log10(750) / bands
    return float(round(10 ** (math.log10(20) + band * step)))


def eq_band(bands):
    return lambda _channel, band: [BYPASS_EQ, band_frequency(band, bands), 0.0, f32(0.707)]


def gain(*_numbers):
    return [0.0, False, False]


def crosspoint(output, input_):
    # Odd outputs take input 1, even outputs input 2.
    return [0.0, (output - input_) % 2 != 0, False]


def crossover(_output):
    # HType, LType, HOrder, LOrder, HFrec, LFrec: both cuts bypassed.
    return [BYPASS_XOVER, BYPASS_XOVER, 0, 0, 100.0, 10000.0]


def dynamics(_output):
    # Attack, release, gain, gate ratio, linear threshold, compression ratio and threshold,
    # limiter threshold, box impedance and power, amplifier power and gain; the switches gate,
    # linear, compressor, limiter.
    return [10.0, 10.0, 0.0, 1.0, f32(-51.666668), 1.0, f32(-23.333334), 5.0,
            4.0, 100.0, 150.0, 10.0, False, False, False, False]


OUTPUT_GAINS = Param("Outputs", "/out{}/gain", (OUT_AND_MASTER,), "fFF", gain, 0x200000)
OUTPUT_EQ = Param("Output EQ %d", "/out{}/eq/{}", (OUT, Index("band", tuple(
    range(1, OUTPUT_EQ_BANDS + 1)))), "ifff", eq_band(OUTPUT_EQ_BANDS), 0x40000)
XOVER = Param("XOver %d", "/out{}/xover", (OUT,), "iiiiff", crossover, 0x20000)
DYNAMICS = Param("Comp / Lim %d", "/out{}/dynamic", (OUT,), "ffffffffffffFFFF", dynamics,
                 0x100000)
OUTPUT_DELAYS = Param("Delays Out", "/out{}/delay", (OUT,), "f",
                      lambda _o: [f32(1000.0 / 48000.0)], 0x800000)   # at least one sample
MIXER = Param("Mixer", "/out{}/matrix/in{}", (OUT, IN), "fFF", crosspoint, 0x10000)
INPUT_GAINS = Param("Input Gains", "/in{}/gain", (IN,), "fFF", gain, 0x400000)
INPUT_EQ = Param("Input EQ %d", "/in{}/eq/{}", (IN, Index("band", tuple(
    range(1, INPUT_EQ_BANDS + 1)))), "ifff", eq_band(INPUT_EQ_BANDS), 0x80000)
INPUT_DELAYS = Param("Delays In", "/in{}/delay", (IN,), "f", lambda _i: [0.0], 0x1000000)


def reset_output_eq(content, numbers, _values):
    """"/outK/eq/init": every band of output K's equalizer back to a fresh one's."""
    (output,) = numbers
    default = eq_band(OUTPUT_EQ_BANDS)
    changed = []
    for band in range(1, OUTPUT_EQ_BANDS + 1):
        values = default(output, band)
        address = OUTPUT_EQ.pattern.format(output, band)
        content[address] = ("ifff", values)
        changed.append(address)
    return changed


TARVO = ProcessorModel(
    name="Tarvo", devtype=4, presets=14, app_ver="1.0.10", inputs=INPUTS, outputs=OUTPUTS,
    params=[OUTPUT_GAINS, OUTPUT_EQ, XOVER, DYNAMICS, OUTPUT_DELAYS, MIXER, INPUT_GAINS,
            INPUT_EQ, INPUT_DELAYS],
    forms=(gain_forms(OUTPUT_GAINS) + gain_forms(MIXER) + gain_forms(INPUT_GAINS)
           + [Form("/out{}/eq/init", (OUT,), "", reset_output_eq, 0x40000, flagged=True)]),
    locks=LOCKS,
    meters=Meters("/Tarvo/getLevels", "/Tarvo/setLevels", INPUTS + OUTPUTS),
)
