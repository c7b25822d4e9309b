#!/usr/bin/env python3
"""Writes GeneralMidi.toml (the 128 melodic programs) and DrumKit.toml (one patch per drum
group) beside this script. Each family of eight starts from one recipe and its members vary
it; the levels come from LEVELS.txt, which `--calibrate SONGTOOL` rewrites by rendering a
held chord of every program (and a hit of every drum group) and matching their loudness.

    python3 data/gm/make_gm_bank.py --calibrate build/tools/songtool   # then rebuild
"""

import math
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

NAMES = [
    "acoustic grand piano", "bright acoustic piano", "electric grand piano", "honky-tonk piano",
    "electric piano 1", "electric piano 2", "harpsichord", "clavinet",
    "celesta", "glockenspiel", "music box", "vibraphone", "marimba", "xylophone", "tubular bells", "dulcimer",
    "drawbar organ", "percussive organ", "rock organ", "church organ", "reed organ", "accordion", "harmonica",
    "tango accordion",
    "nylon guitar", "steel guitar", "jazz guitar", "clean guitar", "muted guitar", "overdriven guitar",
    "distortion guitar", "guitar harmonics",
    "acoustic bass", "fingered bass", "picked bass", "fretless bass", "slap bass 1", "slap bass 2", "synth bass 1",
    "synth bass 2",
    "violin", "viola", "cello", "contrabass", "tremolo strings", "pizzicato strings", "orchestral harp", "timpani",
    "string ensemble 1", "string ensemble 2", "synth strings 1", "synth strings 2", "choir aahs", "voice oohs",
    "synth voice", "orchestra hit",
    "trumpet", "trombone", "tuba", "muted trumpet", "french horn", "brass section", "synth brass 1", "synth brass 2",
    "soprano sax", "alto sax", "tenor sax", "baritone sax", "oboe", "english horn", "bassoon", "clarinet",
    "piccolo", "flute", "recorder", "pan flute", "blown bottle", "shakuhachi", "whistle", "ocarina",
    "square lead", "saw lead", "calliope lead", "chiff lead", "charang", "voice lead", "fifths lead",
    "bass and lead",
    "new age pad", "warm pad", "polysynth pad", "choir pad", "bowed pad", "metallic pad", "halo pad", "sweep pad",
    "rain", "soundtrack", "crystal", "atmosphere", "brightness", "goblins", "echoes", "sci-fi",
    "sitar", "banjo", "shamisen", "koto", "kalimba", "bagpipe", "fiddle", "shanai",
    "tinkle bell", "agogo", "steel drums", "woodblock", "taiko drum", "melodic tom", "synth drum", "reverse cymbal",
    "guitar fret noise", "breath noise", "seashore", "bird tweet", "telephone ring", "helicopter", "applause",
    "gunshot",
]
assert len(NAMES) == 128


def saw(gain, **more):
    return dict(mode="trisaw", color=0, gain=gain, **more)


def tri(gain, **more):
    return dict(mode="trisaw", color=64, gain=gain, **more)


def pulse(gain, color=64, **more):
    return dict(mode="pulse", color=color, gain=gain, **more)


def sine(gain, **more):
    return dict(mode="sine", gain=gain, **more)


def noise(gain, color=0, **more):
    return dict(mode="noise", color=color, gain=gain, **more)


def fm(gain, **more):
    return dict(mode="fm", gain=gain, **more)


class Patch:
    def __init__(self, name, osc, *, cutoff=127, resonance=0, mode="lowpass", env1=None, env2=None,
                 env2_cutoff=64, vel_cutoff=64, poly=8, reverb=24, chorus=64, transpose=76, filter2=None,
                 routing=None, distortion=None, lfo1=None, routes=(), key_track=64, extra=None, vel_amp=96):
        self.name = name
        self.values = {"transpose": transpose, "polyphony": poly, "channel.reverb_send": reverb}
        for i, o in enumerate(osc):
            for k, v in o.items():
                self.values[f"osc{i + 1}.{k}"] = v
        if mode != "bypass":
            self.values.update({"filter1.mode": mode, "filter1.cutoff": cutoff, "filter1.resonance": resonance})
        if filter2:
            for k, v in filter2.items():
                self.values[f"filter2.{k}"] = v
        if routing:
            self.values["filter_routing"] = routing
        for n, env in ((1, env1), (2, env2)):
            for k, v in (env or {}).items():
                self.values[f"env{n}.{k}"] = v
        if distortion:
            for k, v in distortion.items():
                self.values[f"distortion.{k}"] = v
        if lfo1:
            for k, v in lfo1.items():
                self.values[f"lfo1.{k}"] = v
        if chorus != 64:
            self.values.update({"chorus.amount": chorus, "chorus.depth": 30, "chorus.phase": 0})
        self.values.update(extra or {})
        self.routes = [("cc7", 127, "channel.volume")]
        if env2_cutoff != 64:
            self.routes.append(("env2", env2_cutoff, "filter1.cutoff"))
        if vel_cutoff != 64:
            self.routes.append(("velocity", vel_cutoff, "filter1.cutoff"))
        if key_track != 64:
            self.routes.append(("note", key_track, "filter1.cutoff"))
        self.routes += list(routes)
        self.vel_amp = vel_amp


# Envelope shapes, in hearing terms.
def struck(decay=92, sustain=30, fall=61, release=52):
    return dict(attack=0, decay=decay, sustain=sustain, sustain_time=fall, release=release)


def plucked(decay=80, release=44):
    return dict(attack=0, decay=decay, sustain=0, release=release)


def held(attack=4, decay=70, sustain=118, release=48):
    return dict(attack=attack, decay=decay, sustain=sustain, release=release)


def bowed(attack=56, sustain=112, release=60):
    return dict(attack=attack, decay=80, sustain=sustain, release=release)


def sweep(decay=70, sustain=0):
    return dict(attack=0, decay=decay, sustain=sustain, release=60)


VIB = ("lfo1", 66, "transpose")  # a slow, always-on shimmer for bowed sounds


def family_pianos():
    return [
        Patch("acoustic grand piano", [saw(60), tri(50, transpose=76), sine(40)], cutoff=84, env1=struck(),
              env2=sweep(80), env2_cutoff=96, vel_cutoff=88, poly=16),
        Patch("bright acoustic piano", [saw(64), pulse(34, 40, transpose=76)], cutoff=98, env1=struck(90),
              env2=sweep(72), env2_cutoff=100, vel_cutoff=96, poly=16),
        Patch("electric grand piano", [saw(50, detune=62), saw(50, detune=66), tri(30, transpose=76)], cutoff=90,
              env1=struck(86, 40), env2=sweep(70), env2_cutoff=96, vel_cutoff=90, chorus=82, poly=16),
        Patch("honky-tonk piano", [saw(52, detune=56), saw(52, detune=72), tri(30, transpose=76)], cutoff=88,
              env1=struck(88), env2=sweep(76), env2_cutoff=100, vel_cutoff=92, poly=16),
        Patch("electric piano 1", [sine(20), fm(100), sine(30)], mode="bypass",
              env1=struck(96, 40, 62, 44), env2=sweep(60), routes=[("env2", 84, "osc1.gain")], chorus=78, poly=16),
        Patch("electric piano 2", [sine(14, transpose=83), fm(96), sine(20)], mode="bypass",
              env1=struck(92, 30, 61, 44), env2=sweep(50), routes=[("env2", 100, "osc1.gain")], chorus=84, poly=16),
        Patch("harpsichord", [pulse(60, 24), pulse(40, 36, transpose=76)], cutoff=112, env1=plucked(84, 60),
              env2=sweep(60), env2_cutoff=80, vel_cutoff=72, poly=16),
        Patch("clavinet", [pulse(80, 40)], mode="bandpass", cutoff=90, resonance=60, env1=struck(72, 20, 60, 36),
              env2=sweep(50), env2_cutoff=80, vel_cutoff=70, poly=8),
    ]


def family_chromatic():
    bell = dict(attack=0, decay=106, sustain=0, release=80)
    return [
        Patch("celesta", [sine(10, transpose=83), fm(100), sine(30, transpose=76)], mode="bypass",
              env1=dict(attack=0, decay=96, sustain=0, release=70), env2=sweep(48),
              routes=[("env2", 90, "osc1.gain")], transpose=88, reverb=40),
        Patch("glockenspiel", [sine(80), sine(30, transpose=92), sine(18, transpose=83)], mode="bypass",
              env1=dict(attack=0, decay=104, sustain=0, release=72), transpose=100, reverb=40),
        Patch("music box", [sine(80), sine(36, transpose=83), sine(20, transpose=100)], mode="bypass",
              env1=dict(attack=0, decay=94, sustain=0, release=60), transpose=88, reverb=24),
        Patch("vibraphone", [sine(90), sine(24, transpose=88)], mode="bypass",
              env1=dict(attack=0, decay=104, sustain=0, release=64), lfo1=dict(mode="sine", rate=70, amplify=30),
              routes=[("lfo1", 40, "env1.gain")], reverb=40),
        Patch("marimba", [sine(96), sine(30, transpose=88)], mode="bypass",
              env1=dict(attack=0, decay=78, sustain=0, release=58), reverb=12),
        Patch("xylophone", [sine(70, transpose=76), sine(40, transpose=95), noise(10, 80, transpose=100)],
              mode="bypass", env1=dict(attack=0, decay=70, sustain=0, release=52), transpose=76, reverb=12),
        Patch("tubular bells", [sine(16, transpose=92), fm(90), sine(40, transpose=64)], mode="bypass",
              env1=bell, env2=sweep(90), routes=[("env2", 90, "osc1.gain")], reverb=50),
        Patch("dulcimer", [saw(50, detune=60), saw(50, detune=68)], cutoff=96, env1=plucked(92, 64),
              env2=sweep(60), env2_cutoff=100, vel_cutoff=90),
    ]


def family_organs():
    drawbar = [sine(60), sine(40, transpose=76), sine(30, transpose=83)]
    rotor = dict(mode="sine", rate=70, amplify=40, polarity="bipolar")
    return [
        Patch("drawbar organ", drawbar, mode="bypass", env1=held(0, 40, 127, 36), lfo1=rotor,
              routes=[("lfo1", 72, "panning")], vel_amp=84),
        Patch("percussive organ", [sine(60), sine(30, transpose=76), sine(30, transpose=95)], mode="bypass",
              env1=held(0, 40, 127, 36), env2=sweep(50), routes=[("env2", 100, "osc3.gain")], vel_amp=84),
        Patch("rock organ", [tri(60), sine(40, transpose=76), pulse(20, 64, transpose=88)], cutoff=104,
              env1=held(0, 40, 127, 36), distortion=dict(mode="overdrive", input_gain=44, param1=100),
              lfo1=dict(mode="sine", rate=82, amplify=50, polarity="bipolar"), routes=[("lfo1", 72, "panning")],
              vel_amp=84),
        Patch("church organ", [tri(50), tri(40, transpose=76), sine(30, transpose=83)],
              mode="bypass", env1=held(30, 60, 127, 56), reverb=44, vel_amp=84),
        Patch("reed organ", [pulse(50, 40), pulse(30, 20, transpose=76)], cutoff=92, env1=held(20, 60, 120, 40),
              vel_amp=84),
        Patch("accordion", [pulse(50, 30, detune=60), pulse(50, 30, detune=69)], mode="bandpass", cutoff=94,
              resonance=30, env1=held(16, 60, 120, 40), vel_amp=96),
        Patch("harmonica", [pulse(80, 50)], mode="bandpass", cutoff=98, resonance=50, env1=held(14, 60, 110, 36),
              vel_cutoff=70),
        Patch("tango accordion", [pulse(50, 24, detune=58), pulse(50, 24, detune=72), pulse(20, 40, transpose=76)],
              mode="bandpass", cutoff=90, resonance=24, env1=held(10, 60, 116, 40), vel_amp=96),
    ]


def family_guitars():
    return [
        Patch("nylon guitar", [tri(70), saw(30)], cutoff=78, env1=plucked(84, 50), env2=sweep(56),
              env2_cutoff=96, vel_cutoff=90, transpose=64),
        Patch("steel guitar", [saw(60), pulse(30, 30, detune=66)], cutoff=102, env1=plucked(90, 84), env2=sweep(56),
              env2_cutoff=100, vel_cutoff=96, transpose=64),
        Patch("jazz guitar", [tri(70), saw(20)], cutoff=68, env1=struck(84, 20, 60, 34), env2=sweep(50),
              env2_cutoff=90, vel_cutoff=88, transpose=64),
        Patch("clean guitar", [saw(50), pulse(40, 40)], cutoff=92, env1=struck(84, 30, 60, 40), env2=sweep(60),
              env2_cutoff=96, vel_cutoff=90, chorus=80, transpose=64),
        Patch("muted guitar", [saw(60), pulse(30, 40)], cutoff=80, env1=plucked(44, 36), env2=sweep(40),
              env2_cutoff=100, vel_cutoff=96, transpose=64),
        Patch("overdriven guitar", [saw(60), pulse(40, 40, detune=66)], cutoff=90, resonance=20,
              env1=held(0, 80, 100, 44), distortion=dict(mode="overdrive", input_gain=60, param1=110),
              vel_cutoff=80, transpose=64, poly=6),
        Patch("distortion guitar", [saw(60), saw(50, transpose=71)], cutoff=88, resonance=30,
              env1=held(0, 80, 110, 44), distortion=dict(mode="clip", input_gain=80, param1=100),
              vel_cutoff=76, transpose=64, poly=6),
        Patch("guitar harmonics", [sine(80, transpose=76), sine(20, transpose=95)], mode="bypass",
              env1=plucked(92, 70), transpose=64, reverb=40),
    ]


def family_basses():
    bass = dict(transpose=52, poly=2, reverb=10)
    return [
        Patch("acoustic bass", [tri(90), sine(40)], cutoff=70, env1=plucked(84, 40), env2=sweep(50),
              env2_cutoff=90, vel_cutoff=86, **bass),
        Patch("fingered bass", [tri(70), saw(40)], cutoff=72, env1=struck(84, 60, 62, 32), env2=sweep(54),
              env2_cutoff=92, vel_cutoff=86, **bass),
        Patch("picked bass", [saw(70), pulse(30, 40)], cutoff=80, env1=struck(80, 50, 62, 40), env2=sweep(44),
              env2_cutoff=100, vel_cutoff=90, **bass),
        Patch("fretless bass", [tri(80), sine(50)], cutoff=64, env1=held(6, 80, 100, 44), env2=sweep(70),
              env2_cutoff=84, vel_cutoff=80, **bass),
        Patch("slap bass 1", [saw(60), pulse(40, 50)], cutoff=76, resonance=40, env1=struck(76, 40, 61, 36),
              env2=sweep(36), env2_cutoff=112, vel_cutoff=96, **bass),
        Patch("slap bass 2", [pulse(60, 30), saw(40, transpose=76)], cutoff=80, resonance=50,
              env1=struck(74, 40, 61, 36), env2=sweep(34), env2_cutoff=116, vel_cutoff=96, **bass),
        Patch("synth bass 1", [saw(70), pulse(50, 64, detune=66)], mode="ladder_low", cutoff=50, resonance=60,
              env1=held(0, 70, 100, 40), env2=dict(decay=50, sustain=20), env2_cutoff=100, vel_cutoff=84, **bass),
        Patch("synth bass 2", [pulse(70, 40), saw(40, detune=68)], mode="ladder_low", cutoff=60, resonance=10,
              env1=held(0, 70, 90, 30), env2=dict(decay=44, sustain=10), env2_cutoff=96, vel_cutoff=84, **bass),
    ]


def family_strings():
    vib = dict(mode="sine", rate=76, amplify=8, polarity="bipolar")
    return [
        Patch("violin", [saw(60, detune=62), saw(40, detune=66)], cutoff=92, env1=bowed(40, 116, 52), lfo1=vib,
              routes=[VIB], poly=4, reverb=36),
        Patch("viola", [saw(60, detune=62), saw(40, detune=66)], cutoff=86, env1=bowed(44, 116, 54), lfo1=vib,
              routes=[VIB], poly=4, reverb=36),
        Patch("cello", [saw(60, detune=62), saw(40, detune=66)], cutoff=80, env1=bowed(46, 116, 56), lfo1=vib,
              routes=[VIB], transpose=64, poly=4, reverb=36),
        Patch("contrabass", [saw(60, detune=62), tri(50)], cutoff=70, env1=bowed(46, 116, 64), lfo1=vib,
              routes=[VIB], transpose=52, poly=4, reverb=36),
        Patch("tremolo strings", [saw(50, detune=60), saw(50, detune=68)], cutoff=88, env1=bowed(30, 116, 64),
              lfo1=dict(mode="sine", rate=90, amplify=60), routes=[("lfo1", 10, "env1.gain")], reverb=40),
        Patch("pizzicato strings", [saw(50, detune=62), saw(50, detune=66)], cutoff=84, env1=plucked(66, 50),
              env2=sweep(50), env2_cutoff=90, vel_cutoff=90, reverb=40),
        Patch("orchestral harp", [tri(80), sine(30, transpose=76)], cutoff=96, env1=plucked(94, 84),
              env2=sweep(60), env2_cutoff=90, vel_cutoff=90, reverb=44),
        Patch("timpani", [sine(100), noise(14, 60, transpose=40)], mode="bypass",
              env1=dict(attack=0, decay=94, sustain=0, release=86), env2=dict(decay=40, sustain=0),
              routes=[("env2", 70, "osc1.transpose")], transpose=52, poly=4, reverb=44),
    ]


def family_ensembles():
    return [
        Patch("string ensemble 1", [saw(40, detune=58), saw(40, detune=70), saw(20, transpose=76)], cutoff=86,
              env1=bowed(52, 112, 60), chorus=84, reverb=44, poly=16),
        Patch("string ensemble 2", [saw(40, detune=56), saw(40, detune=72)], cutoff=80, env1=bowed(64, 112, 64),
              chorus=88, reverb=50, poly=16),
        Patch("synth strings 1", [saw(46, detune=60), saw(46, detune=68)], mode="ladder_low", cutoff=84,
              resonance=30, env1=bowed(40, 112, 70), chorus=90, reverb=44, poly=16),
        Patch("synth strings 2", [pulse(40, 40, detune=60), pulse(40, 40, detune=68)], cutoff=80, resonance=20,
              env1=bowed(60, 110, 76), chorus=94, reverb=48, poly=16),
        Patch("choir aahs", [saw(70, detune=62), saw(30, detune=66)], mode="bandpass", cutoff=70, resonance=50,
              filter2=dict(mode="bandpass", cutoff=80, resonance=50), routing="parallel", env1=bowed(48, 116, 58),
              chorus=86, reverb=54, poly=16),
        Patch("voice oohs", [tri(80), saw(20)], mode="bandpass", cutoff=62, resonance=50,
              filter2=dict(mode="bandpass", cutoff=70, resonance=40), routing="parallel", env1=bowed(40, 116, 56),
              chorus=84, reverb=54, poly=16),
        Patch("synth voice", [saw(60), pulse(30, 40)], mode="bandpass", cutoff=74, resonance=60,
              env1=bowed(30, 110, 60), lfo1=dict(mode="sine", rate=40, amplify=30), routes=[("lfo1", 90, "filter1.cutoff")],
              chorus=88, reverb=50, poly=16),
        Patch("orchestra hit", [saw(50, detune=58), saw(50, detune=70), saw(40, transpose=76)], cutoff=96,
              env1=plucked(70, 60), env2=sweep(50), env2_cutoff=90, reverb=60, poly=8),
    ]


def family_brass():
    blow = dict(decay=44, sustain=0)
    return [
        Patch("trumpet", [saw(80), pulse(20, 50)], cutoff=92, env1=held(14, 70, 110, 40), env2=blow,
              env2_cutoff=110, vel_cutoff=100, poly=4),
        Patch("trombone", [saw(80), tri(30)], cutoff=76, env1=held(18, 70, 110, 44), env2=blow, env2_cutoff=104,
              vel_cutoff=96, transpose=64, poly=4),
        Patch("tuba", [saw(40), tri(60), sine(40)], cutoff=54, env1=held(18, 70, 110, 44), env2=blow, env2_cutoff=100,
              vel_cutoff=90, transpose=52, poly=4),
        Patch("muted trumpet", [saw(90)], mode="bandpass", cutoff=96, resonance=50, env1=held(12, 70, 110, 40),
              env2=blow, env2_cutoff=84, vel_cutoff=70, poly=4),
        Patch("french horn", [saw(50), tri(70)], cutoff=60, env1=held(34, 70, 110, 56), env2=blow, env2_cutoff=90,
              vel_cutoff=90, reverb=40, poly=4),
        Patch("brass section", [saw(50, detune=60), saw(50, detune=68)], cutoff=80, env1=held(20, 70, 110, 48),
              env2=blow, env2_cutoff=106, vel_cutoff=100, poly=12),
        Patch("synth brass 1", [saw(50, detune=60), saw(50, detune=68)], mode="ladder_low", cutoff=70,
              resonance=40, env1=held(6, 70, 100, 44), env2=dict(decay=60, sustain=30), env2_cutoff=110,
              vel_cutoff=96, poly=12),
        Patch("synth brass 2", [pulse(50, 40, detune=60), saw(50, detune=68)], mode="ladder_low", cutoff=66,
              resonance=30, env1=held(30, 70, 104, 54), env2=dict(attack=40, decay=70, sustain=40),
              env2_cutoff=104, vel_cutoff=90, chorus=84, poly=12),
    ]


def family_reeds():
    breathy = dict(mode="sine", rate=74, amplify=6, polarity="bipolar")
    return [
        Patch("soprano sax", [pulse(80, 20)], cutoff=106, env1=held(10, 70, 110, 40), vel_cutoff=90, lfo1=breathy,
              routes=[VIB], poly=4),
        Patch("alto sax", [pulse(80, 30), saw(20)], cutoff=92, resonance=24, env1=held(10, 70, 110, 40),
              vel_cutoff=92, lfo1=breathy, routes=[VIB], poly=4),
        Patch("tenor sax", [pulse(80, 36), saw(30)], mode="ladder_low", cutoff=88, resonance=40,
              env1=held(12, 70, 110, 40), distortion=dict(mode="overdrive", input_gain=36, param1=90),
              vel_cutoff=96, lfo1=breathy, routes=[VIB], poly=4),
        Patch("baritone sax", [pulse(80, 44), saw(40)], cutoff=70, resonance=30, env1=held(14, 70, 110, 44),
              distortion=dict(mode="overdrive", input_gain=40, param1=96), vel_cutoff=92, poly=4),
        Patch("oboe", [pulse(80, 18)], mode="bandpass", cutoff=100, resonance=30, env1=held(12, 70, 112, 36),
              lfo1=breathy, routes=[VIB], poly=4),
        Patch("english horn", [pulse(80, 22)], mode="bandpass", cutoff=92, resonance=30, env1=held(14, 70, 112, 40),
              lfo1=breathy, routes=[VIB], poly=4),
        Patch("bassoon", [pulse(80, 22)], mode="bandpass", cutoff=80, resonance=30, env1=held(14, 70, 112, 40),
              transpose=64, poly=4),
        Patch("clarinet", [pulse(80, 64), tri(20)], cutoff=90, env1=held(12, 70, 114, 36), vel_cutoff=86, poly=4),
    ]


def family_pipes():
    breath = noise(14, 70, transpose=100)
    return [
        Patch("piccolo", [sine(80), sine(24, transpose=76), breath], mode="bypass", env1=held(12, 70, 114, 36),
              poly=4, lfo1=dict(mode="sine", rate=78, amplify=6, polarity="bipolar"), routes=[VIB]),
        Patch("flute", [sine(80), tri(20), noise(24, 60, transpose=96)], mode="bypass", env1=held(22, 70, 114, 44),
              poly=4, lfo1=dict(mode="sine", rate=74, amplify=6, polarity="bipolar"), routes=[VIB]),
        Patch("recorder", [tri(80), pulse(16, 50, transpose=76)], cutoff=100, env1=held(8, 70, 114, 34), poly=4),
        Patch("pan flute", [sine(70), noise(30, 60, transpose=92)], mode="bypass", env1=held(30, 70, 110, 50),
              reverb=50, poly=4),
        Patch("blown bottle", [sine(80), noise(24, 80, transpose=76)], mode="bypass", env1=held(40, 70, 110, 50),
              transpose=64, reverb=50, poly=4),
        Patch("shakuhachi", [sine(70), noise(30, 50, transpose=88)], mode="bypass", env1=held(24, 70, 110, 50),
              lfo1=dict(mode="sine", rate=60, amplify=20), routes=[("lfo1", 80, "osc2.gain")], poly=4),
        Patch("whistle", [sine(100)], mode="bypass", env1=held(8, 70, 118, 46), transpose=88, poly=4,
              lfo1=dict(mode="sine", rate=80, amplify=6, polarity="bipolar"), routes=[VIB]),
        Patch("ocarina", [sine(80), sine(14, transpose=83)], mode="bypass", env1=held(14, 70, 116, 36), poly=4),
    ]


def family_leads():
    return [
        Patch("square lead", [pulse(70), pulse(40, detune=68)], cutoff=100, env1=held(0, 70, 116, 36), poly=4),
        Patch("saw lead", [saw(60), saw(50, detune=70)], cutoff=100, resonance=30, env1=held(0, 70, 116, 36),
              vel_cutoff=80, poly=4),
        Patch("calliope lead", [tri(60), noise(20, 60, transpose=96), sine(30, transpose=76)], cutoff=100,
              env1=held(10, 70, 116, 40), poly=4),
        Patch("chiff lead", [pulse(60, 40), noise(30, 40, transpose=100)], cutoff=100,
              env1=held(0, 70, 110, 40), env2=sweep(36), routes=[("env2", 110, "osc2.gain"), ("velocity", 0, "osc2.gain")],
              poly=4),
        Patch("charang", [saw(60), pulse(40, 30)], cutoff=96, resonance=30, env1=held(0, 76, 100, 40),
              distortion=dict(mode="overdrive", input_gain=50, param1=100), poly=4),
        Patch("voice lead", [saw(70), pulse(30, 40)], mode="bandpass", cutoff=80, resonance=60,
              env1=held(14, 70, 116, 44), chorus=84, poly=4),
        Patch("fifths lead", [saw(60), saw(50, transpose=71)], cutoff=96, resonance=20, env1=held(0, 70, 116, 40),
              poly=4),
        Patch("bass and lead", [saw(60), pulse(50, 40, detune=66)], mode="ladder_low", cutoff=80,
              resonance=50, env1=held(0, 70, 110, 40), env2=dict(decay=60, sustain=30), env2_cutoff=96, poly=4),
    ]


def family_pads():
    slow = dict(attack=64, decay=90, sustain=112, release=76)
    return [
        Patch("new age pad", [sine(14, transpose=83), fm(70), saw(30, detune=68)], cutoff=90, env1=slow,
              env2=sweep(90), routes=[("env2", 90, "osc1.gain")], chorus=88, reverb=60, poly=16),
        Patch("warm pad", [saw(40, detune=60), saw(40, detune=68), tri(40)], cutoff=70,
              env1=dict(attack=60, decay=90, sustain=116, release=76), chorus=88, reverb=60, poly=16),
        Patch("polysynth pad", [saw(50, detune=60), pulse(40, 40, detune=68)], mode="ladder_low", cutoff=80,
              resonance=30, env1=dict(attack=30, decay=80, sustain=100, release=70), env2=sweep(80),
              env2_cutoff=96, chorus=86, reverb=50, poly=16),
        Patch("choir pad", [saw(60, detune=60), saw(40, detune=68)], mode="bandpass", cutoff=66, resonance=50,
              filter2=dict(mode="bandpass", cutoff=78, resonance=50), routing="parallel", env1=slow, chorus=90,
              reverb=63, poly=16),
        Patch("bowed pad", [saw(40, detune=62), tri(60, detune=66)], cutoff=76, env1=dict(attack=70, decay=90,
              sustain=112, release=80), lfo1=dict(mode="sine", rate=30, amplify=40),
              routes=[("lfo1", 90, "filter1.cutoff")], chorus=86, reverb=60, poly=16),
        Patch("metallic pad", [sine(30, transpose=82), fm(60), saw(30, detune=68)], cutoff=100, env1=slow,
              lfo1=dict(mode="triangle", rate=26, amplify=60), routes=[("lfo1", 84, "osc1.gain")], chorus=90,
              reverb=60, poly=16),
        Patch("halo pad", [saw(40, detune=58), saw(40, detune=70), sine(40, transpose=76)], mode="bandpass",
              cutoff=86, resonance=30, env1=dict(attack=72, decay=90, sustain=116, release=82), chorus=96,
              reverb=63, poly=16),
        Patch("sweep pad", [saw(50, detune=60), saw(50, detune=68)], mode="ladder_low", cutoff=50, resonance=70,
              env1=slow, lfo1=dict(mode="triangle", rate=22, amplify=100), routes=[("lfo1", 110, "filter1.cutoff")],
              chorus=88, reverb=60, poly=16),
    ]


def family_effects():
    return [
        Patch("rain", [noise(40, 90, transpose=100), sine(50, transpose=88)], mode="highpass", cutoff=90,
              env1=dict(attack=20, decay=84, sustain=60, release=80), lfo1=dict(mode="sample_hold", rate=96,
              amplify=80) if False else dict(mode="square", rate=92, amplify=80), routes=[("lfo1", 96, "osc2.gain")],
              reverb=63, poly=8),
        Patch("soundtrack", [saw(40, detune=60), saw(40, detune=68), sine(40)], cutoff=70,
              env1=dict(attack=80, decay=90, sustain=116, release=96), lfo1=dict(mode="sine", rate=20, amplify=60),
              routes=[("lfo1", 96, "filter1.cutoff")], chorus=90, reverb=63, poly=12),
        Patch("crystal", [sine(20, transpose=95), fm(80), sine(30, transpose=88)], mode="bypass",
              env1=dict(attack=0, decay=100, sustain=0, release=96), env2=sweep(70),
              routes=[("env2", 100, "osc1.gain")], reverb=63, poly=12),
        Patch("atmosphere", [saw(40, detune=60), pulse(30, 30, transpose=76), sine(40)], cutoff=84,
              env1=dict(attack=30, decay=94, sustain=90, release=90), chorus=92, reverb=63, poly=12),
        Patch("brightness", [saw(40, transpose=76), pulse(30, 40, detune=68)], mode="highpass", cutoff=70,
              env1=dict(attack=40, decay=90, sustain=110, release=90), chorus=96, reverb=63, poly=12),
        Patch("goblins", [saw(50), noise(30, 80, transpose=76)], mode="bandpass", cutoff=70, resonance=80,
              env1=dict(attack=70, decay=90, sustain=110, release=90), lfo1=dict(mode="sine", rate=18, amplify=80),
              routes=[("lfo1", 110, "filter1.cutoff")], reverb=63, poly=8),
        Patch("echoes", [pulse(50, 40), saw(30, detune=70)], cutoff=88, env1=dict(attack=10, decay=90,
              sustain=80, release=78), extra={"channel.delay_send": 70}, reverb=50, poly=8),
        Patch("sci-fi", [sine(40, transpose=70), fm(70)], mode="bypass", env1=dict(attack=20, decay=90, sustain=100,
              release=90), lfo1=dict(mode="sine", rate=48, amplify=80), routes=[("lfo1", 90, "osc1.gain")],
              reverb=63, poly=8),
    ]


def family_ethnic():
    return [
        Patch("sitar", [saw(60), pulse(30, 20, transpose=76)], mode="bandpass", cutoff=100, resonance=80,
              env1=plucked(94, 70), env2=sweep(70), env2_cutoff=80, transpose=64, reverb=40),
        Patch("banjo", [pulse(70, 30), saw(30)], cutoff=104, resonance=20, env1=plucked(70, 44), env2=sweep(40),
              env2_cutoff=90, vel_cutoff=90),
        Patch("shamisen", [pulse(70, 20)], mode="bandpass", cutoff=100, resonance=60, env1=plucked(66, 40),
              env2=sweep(36), env2_cutoff=96),
        Patch("koto", [tri(60), saw(30)], mode="bandpass", cutoff=96, resonance=70, env1=plucked(86, 70),
              env2=sweep(50), env2_cutoff=90, reverb=44),
        Patch("kalimba", [sine(90), sine(20, transpose=92)], mode="bypass",
              env1=dict(attack=0, decay=76, sustain=0, release=70), transpose=88, reverb=40),
        Patch("bagpipe", [pulse(60, 24), pulse(40, 30, transpose=76)], mode="bandpass", cutoff=96, resonance=40,
              env1=held(10, 70, 124, 30), vel_amp=80, poly=4),
        Patch("fiddle", [saw(70, detune=62), pulse(20, 30, detune=66)], cutoff=96, resonance=20,
              env1=bowed(24, 114, 50), lfo1=dict(mode="sine", rate=78, amplify=10, polarity="bipolar"),
              routes=[VIB], poly=4),
        Patch("shanai", [pulse(80, 14)], mode="bandpass", cutoff=104, resonance=50, env1=held(10, 70, 114, 36),
              lfo1=dict(mode="sine", rate=76, amplify=8, polarity="bipolar"), routes=[VIB], poly=4),
    ]


def family_percussive():
    short = dict(attack=0, decay=56, sustain=0, release=56)
    return [
        Patch("tinkle bell", [sine(20, transpose=91), fm(90), sine(30, transpose=100)], mode="bypass",
              env1=dict(attack=0, decay=92, sustain=0, release=90), env2=sweep(50),
              routes=[("env2", 100, "osc1.gain")], transpose=88, reverb=50),
        Patch("agogo", [sine(80), sine(40, transpose=81)], mode="bypass",
              env1=dict(attack=0, decay=70, sustain=0, release=66), transpose=88),
        Patch("steel drums", [sine(20, transpose=76), fm(90), sine(40, transpose=88)], mode="bypass",
              env1=dict(attack=0, decay=86, sustain=0, release=60), env2=sweep(44),
              routes=[("env2", 96, "osc1.gain")], reverb=20),
        Patch("woodblock", [sine(80), noise(30, 90, transpose=100)], mode="bandpass", cutoff=104, resonance=40,
              env1=dict(attack=0, decay=44, sustain=0, release=44), transpose=88),
        Patch("taiko drum", [sine(100), noise(30, 60, transpose=52)], mode="bypass",
              env1=dict(attack=0, decay=80, sustain=0, release=76), env2=dict(decay=36, sustain=0),
              routes=[("env2", 76, "osc1.transpose")], transpose=52, poly=4, reverb=50),
        Patch("melodic tom", [sine(100), noise(20, 50, transpose=64)], mode="bypass", env1=plucked(70, 66),
              env2=dict(decay=40, sustain=0), routes=[("env2", 76, "osc1.transpose")], transpose=64, poly=4),
        Patch("synth drum", [tri(100)], cutoff=90, env1=plucked(66, 60), env2=dict(decay=46, sustain=0),
              routes=[("env2", 84, "osc1.transpose")], transpose=64, poly=4),
        Patch("reverse cymbal", [noise(90)], mode="highpass", cutoff=100, resonance=20,
              env1=dict(attack=90, decay=40, sustain=0, release=30), reverb=50, poly=4),
    ]


def family_sfx():
    return [
        Patch("guitar fret noise", [noise(60, 90, transpose=88), saw(20)], mode="bandpass", cutoff=100,
              resonance=40, env1=short_env(40), poly=4),
        Patch("breath noise", [noise(90, 30)], mode="bandpass", cutoff=96, resonance=20, env1=held(30, 70, 100, 50),
              poly=4),
        Patch("seashore", [noise(100)], cutoff=80, resonance=20, env1=held(80, 80, 120, 96),
              lfo1=dict(mode="sine", rate=20, amplify=90), routes=[("lfo1", 110, "filter1.cutoff")], reverb=63,
              transpose=64, poly=4),
        Patch("bird tweet", [sine(90)], mode="bypass", env1=held(4, 70, 110, 40),
              lfo1=dict(mode="saw", rate=92, amplify=80), routes=[("lfo1", 80, "transpose")], transpose=100,
              poly=4),
        Patch("telephone ring", [pulse(60), sine(40, transpose=80)], cutoff=104, env1=held(0, 70, 120, 30),
              lfo1=dict(mode="square", rate=92, amplify=127), routes=[("lfo1", 0, "env1.gain")], transpose=88,
              poly=4),
        Patch("helicopter", [noise(100, 40, transpose=52)], cutoff=72, resonance=40, env1=held(40, 70, 120, 70),
              lfo1=dict(mode="saw", rate=84, amplify=100), routes=[("lfo1", 24, "env1.gain")], transpose=64,
              poly=2),
        Patch("applause", [noise(100)], mode="bandpass", cutoff=100, resonance=10, env1=held(60, 80, 120, 80),
              lfo1=dict(mode="square", rate=100, amplify=70), routes=[("lfo1", 30, "env1.gain")], reverb=63,
              poly=2),
        Patch("gunshot", [noise(120), sine(60, transpose=40)], cutoff=90, env1=dict(attack=0, decay=60, sustain=0,
              release=60), env2=dict(decay=30, sustain=0), env2_cutoff=100, transpose=64, reverb=63, poly=2),
    ]


def short_env(decay):
    return dict(attack=0, decay=decay, sustain=0, release=decay)


FAMILIES = [family_pianos, family_chromatic, family_organs, family_guitars, family_basses, family_strings,
            family_ensembles, family_brass, family_reeds, family_pipes, family_leads, family_pads,
            family_effects, family_ethnic, family_percussive, family_sfx]


def melodic():
    """Every program at concert pitch: MIDI note 69 sounds 440 Hz, whatever the instrument's range."""
    patches = []
    for f in FAMILIES:
        members = f()
        assert len(members) == 8, f.__name__
        patches += members
    for p, name in zip(patches, NAMES):
        assert p.name == name, (p.name, name)
        p.values["transpose"] = 76
    return patches


# ---- The drum kit: one patch per group, its sound following the note the compiler sends. ----

def drum(name, osc, env1, *, routes=(), mode="bypass", cutoff=127, resonance=0, env2=None, poly=4, panning=64,
         reverb=20, distortion=None, transpose=64, extra=None):
    p = Patch(name, osc, mode=mode, cutoff=cutoff, resonance=resonance, env1=env1, env2=env2, poly=poly,
              reverb=reverb, transpose=transpose, distortion=distortion, routes=routes, extra=extra, vel_amp=116)
    p.values["panning"] = panning
    return p


def kit():
    return [
        # Kick: a sine whose pitch falls from about 450 Hz; key 35 sits lower and longer than 36.
        drum("kick", [sine(127, transpose=40)], dict(attack=0, decay=56, sustain=0, release=56),
             env2=dict(decay=30, sustain=0), distortion=dict(mode="overdrive", input_gain=40, param1=110),
             routes=[("env2", 100, "osc1.transpose"), ("note", 0, "env1.decay")], poly=2, reverb=6,
             extra={"env1.decay": 66, "env1.release": 66}),
        # Snares: noise over a sine body; the higher the note, the less body and the brighter the
        # noise: snare at 60, electric snare at 66, side stick at 84, clap at 100.
        drum("snares, claps and sticks", [noise(96, 20), sine(110, transpose=64)],
             dict(attack=0, decay=46, sustain=0, release=46), mode="bandpass", cutoff=84, resonance=16,
             env2=dict(decay=24, sustain=0),
             routes=[("env2", 74, "osc2.transpose"), ("note", 0, "osc2.gain"), ("note", 84, "filter1.cutoff"),
                     ("note", 56, "env1.decay"), ("note", 56, "env1.release")], poly=4, panning=60, reverb=36),
        # Hats: high-passed noise, the note setting the length: closed 40, pedal 44, open 76,
        # which rings on for half a second. One voice, so that a closed hat chokes an open one.
        drum("hats", [noise(100, 0)], dict(attack=0, decay=52, sustain=0, release=52), mode="highpass",
             cutoff=108, resonance=20, routes=[("note", 89, "env1.decay"), ("note", 89, "env1.release")],
             poly=1, panning=76, reverb=14,
             extra={"filter2.mode": "lowpass", "filter2.cutoff": 116, "filter_routing": "serial"}),
        # Toms: a falling sine, the pitch following the note.
        drum("toms", [sine(120), noise(20, 40, transpose=70)], dict(attack=0, decay=70, sustain=0, release=70),
             env2=dict(decay=40, sustain=0), routes=[("env2", 78, "osc1.transpose")], poly=6, reverb=36),
        # Cymbals: bright noise and two ringing bands a little off a fifth apart, so that their
        # partials clash; the note sets length and colour: rides 52/56, ride bell 60, splash 64,
        # crashes 72/76, china 80.
        drum("cymbals", [noise(90, 0), pulse(24, 50, transpose=100, detune=100),
                         pulse(16, 30, transpose=107, detune=30)],
             dict(attack=0, decay=60, sustain=0, release=60), mode="highpass", cutoff=96, resonance=10,
             routes=[("note", 88, "env1.decay"), ("note", 88, "env1.release"), ("note", 40, "osc2.gain"),
                     ("note", 40, "osc3.gain"), ("note", 52, "filter1.cutoff")], poly=4, panning=52, reverb=40),
        # Hand drums and wood: a struck sine whose pitch drops at once, under a band of noise, all
        # gone within 80 ms; the note sets the pitch (low timbale 55 to claves 96 and the clicks
        # above) and, the higher, the shorter.
        drum("hand drums and wood", [sine(100), noise(56, 60, transpose=88)], dict(attack=0, decay=38,
             sustain=0, release=38), env2=dict(decay=18, sustain=0),
             routes=[("env2", 76, "osc1.transpose"), ("note", 56, "env1.decay"), ("note", 56, "env1.release")],
             poly=6, panning=44, reverb=30, transpose=76),
        # Shakers: band-passed noise, the note moving the band and the length.
        drum("shakers", [noise(100, 20)], dict(attack=6, decay=40, sustain=0, release=40), mode="bandpass",
             cutoff=80, resonance=30, routes=[("note", 80, "filter1.cutoff"), ("note", 80, "env1.decay")], poly=4,
             panning=84, reverb=24),
        # Bells and whistles: two squares 6.8 semitones apart, whose partials clash as a cowbell's
        # do, through a band and a low-pass that follow the note; the note sets pitch and length, from the
        # cuicas (66, 71) and the cowbell (72) over the agogos (79, 84) to the triangles (96, 104).
        drum("bells and whistles", [pulse(90, 64), pulse(70, 64, transpose=71, detune=38)],
             dict(attack=0, decay=36, sustain=0, release=36), mode="bandpass", cutoff=47, resonance=20,
             routes=[("note", 79, "env1.decay"), ("note", 79, "env1.release"), ("note", 98, "filter1.cutoff"),
                     ("note", 98, "filter2.cutoff")],
             poly=4, panning=40, reverb=30, transpose=76,
             extra={"filter2.mode": "lowpass", "filter2.cutoff": 86, "filter_routing": "serial"}),
    ]


# ---- Writing the banks ----

def fmt(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    return f'"{v}"' if isinstance(v, str) else str(v)


def levels_path():
    return os.path.join(HERE, "LEVELS.txt")


def read_levels(count):
    try:
        with open(levels_path()) as f:
            values = [float(line.split()[1]) for line in f if line.strip() and not line.startswith("#")]
    except FileNotFoundError:
        values = []
    return values + [1.0] * (count - len(values))


def trim_byte(level):
    """The channel compressor, as a plain gain stage, carries the program's level trim:
    sixteen steps to the octave, 64 for unity."""
    return max(0, min(127, 64 + int(round(16 * math.log2(level)))))


def write_bank(path, title, patches, levels, programs, globals_text=""):
    lines = [f"# {title}", "# Written by make_gm_bank.py; edit that script, not this file.", ""]
    if globals_text:
        lines += [globals_text, ""]
    for program, p, level in zip(programs, patches, levels):
        lines += ["[[patch]]", f"program = {program}", f'name = "{p.name}"']
        values = dict(p.values)
        values["env1.gain"] = 6
        # Peak detection on each side: a first mode other than linked peak starts at full gain.
        values.update({"compressor.detection": "peak", "compressor.stereo": True, "compressor.threshold": 127,
                       "compressor.ratio": 0, "compressor.output_gain": trim_byte(level)})
        for k, v in values.items():
            lines.append(f"{k} = {fmt(v)}")
        routes = p.routes + [("velocity", p.vel_amp, "env1.gain")]
        lines.append("routes = [")
        for s, a, d in routes:
            lines.append(f'    {{ source = "{s}", amount = {a}, dest = "{d}" }},')
        lines += ["]", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


GLOBALS = """[globals]
reverb.time = 68
reverb.high_cut = 76
reverb.low_cut = 20
reverb.volume = 36
delay.amount = 72
delay.feedback = 70
delay.left_delay = 40
delay.right_delay = 56
master.low_cut = 8
master.high_cut = 100
compressor.detection = "peak"
compressor.stereo = true
compressor.look_ahead = 3
compressor.threshold = 84
compressor.ratio = 60
compressor.attack = 16
compressor.release = 60
compressor.output_gain = 64"""


def write_all():
    patches = melodic()
    write_bank(os.path.join(HERE, "GeneralMidi.toml"), "The General MIDI bank: programs 0 to 127.", patches,
               read_levels(128)[:128], range(128), GLOBALS)
    drums = kit()
    write_bank(os.path.join(HERE, "DrumKit.toml"),
               "The General MIDI drum kit: one patch per drum group (the group number is the program).", drums,
               read_levels(128 + len(drums))[128:], range(len(drums)), GLOBALS)


# ---- Calibration: a held chord of each program, its RMS matched to the median ----

def midi_file(program, notes, drums=False, seconds=1.5):
    ticks = 480
    channel = 9 if drums else 0
    events = [(0, bytes([0xFF, 0x51, 3, 0x07, 0xA1, 0x20]))]  # 120 bpm
    if not drums:
        events.append((0, bytes([0xC0, program])))
    for n in notes:
        events.append((0, bytes([0x90 | channel, n, 100])))
    length = int(seconds * 2 * ticks)
    for n in notes:
        events.append((length, bytes([0x80 | channel, n, 0])))
    events.append((length + 2 * ticks, bytes([0xFF, 0x2F, 0])))
    track = b""
    last = 0
    for tick, data in events:
        delta = tick - last
        last = tick
        var = [delta & 0x7F]
        delta >>= 7
        while delta:
            var.insert(0, 0x80 | (delta & 0x7F))
            delta >>= 7
        track += bytes(var) + data
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) + b"MTrk" + struct.pack(">I", len(track)) + track


def rms_of(wav, seconds):
    with open(wav, "rb") as f:
        data = f.read()
    pos = data.index(b"data") + 8
    count = min((len(data) - pos) // 4, int(seconds * 44100 * 2))
    samples = struct.unpack(f"<{count}f", data[pos:pos + 4 * count])
    return math.sqrt(sum(s * s for s in samples) / max(count, 1))


def measure(songtool, bank, program, notes, drums, tmp, seconds=1.0):
    mid = os.path.join(tmp, "chord.mid")
    with open(mid, "wb") as f:
        f.write(midi_file(program, notes, drums))
    song = os.path.join(tmp, "chord.song")
    wav = os.path.join(tmp, "chord.wav")
    args = [songtool, "build", mid, "-o", song, "--gain", "0", "--drums", os.path.join(HERE, "DrumKit.toml")]
    if bank:
        args += ["--patches", bank]
    subprocess.run(args, check=True, capture_output=True)
    subprocess.run([songtool, "render", song, "--float", "--quiet", "-o", wav], check=True, capture_output=True)
    return rms_of(wav, seconds)


CHORD = [60, 64, 67]
# A key of each drum group, and the group's level against the kick in dB (hats and shakers
# sit back in a kit, as FluidR3's do).
DRUM_KEYS = [(36, 0), (38, 0), (42, -12), (45, -2), (49, -6), (63, -3), (70, -6), (56, -4)]


def calibrate(songtool):
    levels = read_levels(136)
    with tempfile.TemporaryDirectory() as tmp:
        bank = os.path.join(HERE, "GeneralMidi.toml")
        rms = [measure(songtool, bank, p, CHORD, False, tmp) for p in range(128)]
        target = sorted(rms)[64]
        for p in range(128):
            levels[p] *= min(max(target / max(rms[p], 1e-9), 1 / 16), 16.0)
            print(f"{p:3d} {NAMES[p]:24s} {20 * math.log10(max(rms[p], 1e-9) / target):+6.1f} dB", file=sys.stderr)
        # Drum hits against the chord's level, over the first quarter second.
        for g, (key, offset) in enumerate(DRUM_KEYS):
            r = measure(songtool, None, 0, [key], True, tmp, 0.25)
            want = target * 10 ** ((offset + 3) / 20)
            levels[128 + g] *= min(max(want / max(r, 1e-9), 1 / 16), 16.0)
            print(f"drum {g} {20 * math.log10(max(r, 1e-9) / want):+6.1f} dB", file=sys.stderr)
    with open(levels_path(), "w") as f:
        f.write("# program level-trim, written by make_gm_bank.py --calibrate\n")
        for i, v in enumerate(levels):
            f.write(f"{i} {v:.4f}\n")


if __name__ == "__main__":
    write_all()
    if len(sys.argv) == 3 and sys.argv[1] == "--calibrate":
        calibrate(sys.argv[2])
        write_all()
