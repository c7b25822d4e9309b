#!/usr/bin/python3
"""Renders every MIDI file of a folder with songtool and with FluidSynth and FluidR3_GM, and
prints per file: the drum channel against the whole mix, the share of energy above 5 kHz, and
per family of eight programs the median time to fall 20 dB after note-off, each beside
FluidR3's, over the first GM_SECONDS (45) of each file. Spectrograms of both renders, one above
the other, go to the output folder.

    bench/gm-compare.py BUILD MIDI_FOLDER OUT_FOLDER      (make gm-compare GM_MIDI=folder)

With --kit in place of the folder: every drum key 27-87 (or those GM_KEYS lists) struck alone at velocity 100, its level
against the kick, its time to fall 20 dB from its peak and its strongest partials, beside
FluidR3's, and a spectrogram of each key.
"""

import os
import statistics
import struct
import subprocess
import sys
import wave

import numpy as np

RATE = 44100
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
SECONDS = float(os.environ.get("GM_SECONDS", "45"))  # of each file, from its start
FAMILIES = ["piano", "chromatic", "organ", "guitar", "bass", "strings", "ensemble", "brass", "reed", "pipe",
            "synth lead", "synth pad", "synth fx", "ethnic", "percussive", "sound fx"]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- a small MIDI reader and writer, enough to keep one channel or to write single notes ---

def read_var(data, i):
    value = 0
    while True:
        b = data[i]
        i += 1
        value = value << 7 | (b & 0x7F)
        if b < 0x80:
            return value, i


def write_var(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def read_midi(path):
    data = open(path, "rb").read()
    division = struct.unpack(">H", data[12:14])[0]
    tracks, i = [], 8 + struct.unpack(">I", data[4:8])[0]
    while i + 8 <= len(data):
        kind, length = data[i:i + 4], struct.unpack(">I", data[i + 4:i + 8])[0]
        body, i = data[i + 8:i + 8 + length], i + 8 + length
        if kind != b"MTrk":
            continue
        events, j, tick, status = [], 0, 0, 0
        while j < len(body):
            delta, j = read_var(body, j)
            tick += delta
            if body[j] >= 0x80:
                first = body[j]
                j += 1
            else:
                first = status
            if first == 0xFF:
                kind_, j = body[j], j + 1
                length, j = read_var(body, j)
                events.append((tick, bytes([0xFF, kind_]) + write_var(length) + body[j:j + length]))
                j += length
            elif first in (0xF0, 0xF7):
                length, j = read_var(body, j)
                j += length
            else:
                status = first
                n = 1 if first & 0xF0 in (0xC0, 0xD0) else 2
                events.append((tick, bytes([first]) + body[j:j + n]))
                j += n
        tracks.append(events)
    return division, tracks


def write_midi(path, division, tracks):
    out = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), division)
    for events in tracks:
        body, last = b"", 0
        for tick, message in sorted(events, key=lambda e: e[0]):
            if message[:2] == b"\xff\x2f":
                continue
            body += write_var(tick - last) + message
            last = tick
        body += write_var(0) + b"\xff\x2f\x00"
        out += b"MTrk" + struct.pack(">I", len(body)) + body
    open(path, "wb").write(out)


def keep_drums(division, tracks):
    """Every channel message but channel 10's dropped; meta events stay."""
    return [[e for e in t if e[1][0] == 0xFF or (e[1][0] & 0x0F) == 9] for t in tracks]


def cut(division, tracks, seconds):
    """The events of the first `seconds` of the file, then every channel's notes off."""
    tempos = sorted((t, m) for tr in tracks for t, m in tr if m[:2] == b"\xff\x51")
    limit, at, tick, tempo = None, 0.0, 0, 500000
    for t, m in tempos + [(1 << 40, None)]:
        end = at + (t - tick) * tempo / 1e6 / division
        if end >= seconds:
            limit = tick + int((seconds - at) * 1e6 * division / tempo)
            break
        at, tick = end, t
        tempo = int.from_bytes(m[3:6], "big")
    kept = [[e for e in tr if e[0] <= limit] for tr in tracks]
    kept[-1] += [(limit, bytes([0xB0 | c, 123, 0])) for c in range(16)]
    return kept


def programs_of(tracks):
    used = set()
    for t in tracks:
        for _, m in t:
            if m[0] & 0xF0 == 0xC0 and m[0] & 0x0F != 9:
                used.add(m[1])
    return used


# --- rendering ---

def render_both(build, midi, stem):
    song = stem + ".song"
    run([build + "/tools/songtool", "build", "-q", midi, "--gain", "0", "-o", song])
    run([build + "/tools/songtool", "render", "-q", song, "--tail", "2", "--seed", "1", "-o", stem + "-songtool.wav"])
    run(["fluidsynth", "-ni", "-q", "-r", str(RATE), "-F", stem + "-fluid.wav", SOUNDFONT, midi])
    return load(stem + "-songtool.wav"), load(stem + "-fluid.wav")


def load(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
        width, channels = w.getsampwidth(), w.getnchannels()
    kind = {2: np.int16, 4: np.int32}[width]
    x = np.frombuffer(frames, dtype=kind).astype(np.float64) / float(np.iinfo(kind).max)
    return x.reshape(-1, channels).mean(axis=1)


def energy_db(x):
    return 10 * np.log10(np.mean(x * x) + 1e-20)


def band_db(x, low, high):
    """The share of the energy between `low` and `high` Hz, in dB."""
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    freqs = np.fft.rfftfreq(len(x), 1.0 / RATE)
    inside = (freqs >= low) & (freqs < high)
    return 10 * np.log10((spectrum[inside].sum() + 1e-20) / (spectrum.sum() + 1e-20))


def above_5k_db(x):
    return band_db(x, 5000, RATE)


def release_time(x, off_frame):
    """Seconds from note-off until the 10 ms level is 20 dB below its level at note-off."""
    window = RATE // 100
    level = lambda at: energy_db(x[at:at + window])
    start = level(max(0, off_frame - window))
    for at in range(off_frame, len(x) - window, window // 2):
        if level(at) < start - 20:
            return (at - off_frame) / RATE
    return (len(x) - off_frame) / RATE


def release_times(build, programs, work):
    """Per program, one note (C4, C3 for basses, 0.6 s) with the reverb a song has by default."""
    out = {}
    for p in sorted(programs):
        path = os.path.join(work, "note-%d.mid" % p)
        note = 48 if p // 8 == 4 else 60
        events = [(0, bytes([0xC0, p])),
                  (0, bytes([0x90, note, 100])), (576, bytes([0x80, note, 0])), (2400, bytes([0xB0, 7, 100]))]
        write_midi(path, 480, [events])
        ours, fluid = render_both(build, path, path[:-4])
        spectrogram(ours, fluid, path[:-4] + ".png", "program %d, C%d held 0.6 s" % (p, note // 12 - 1))
        off = int(0.6 * RATE)
        out[p] = (release_time(ours, off), release_time(fluid, off), ours, fluid)
    return out


def spectrogram(a, b, path, title):
    n = min(len(a), len(b))
    # Each at its own peak: the two synthesizers' output levels differ.
    stereo = np.stack([a[:n] / (np.max(np.abs(a[:n])) or 1.0), b[:n] / (np.max(np.abs(b[:n])) or 1.0)], axis=1)
    pcm = (stereo * 32000).astype("<i2").tobytes()
    tmp = path + ".wav"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)
    run(["sox", tmp, "-n", "spectrogram", "-x", "1200", "-y", "257", "-t", title + " (top songtool, bottom FluidR3)",
         "-o", path])
    os.remove(tmp)


def peak_level(x):
    window = RATE // 100
    return max(energy_db(x[i:i + window]) for i in range(0, max(1, len(x) - window), window // 2))


def fall_time(x, db=20):
    """Seconds from the loudest 10 ms to the first 10 ms that is `db` below it."""
    window = RATE // 100
    levels = [energy_db(x[i:i + window]) for i in range(0, max(1, len(x) - window), window // 4)]
    top = int(np.argmax(levels))
    for i in range(top, len(levels)):
        if levels[i] < levels[top] - db:
            return (i - top) * window / 4 / RATE
    return (len(levels) - top) * window / 4 / RATE


def partials(x, count=4):
    """The strongest spectral peaks of the first 200 ms, in Hz."""
    part = x[:RATE // 5] * np.hanning(min(len(x), RATE // 5))
    spectrum = np.abs(np.fft.rfft(part, 1 << 15))
    freqs = np.fft.rfftfreq(1 << 15, 1.0 / RATE)
    peaks = [i for i in range(2, len(spectrum) - 2) if spectrum[i] == spectrum[i - 2:i + 3].max()
             and freqs[i] > 30]
    peaks.sort(key=lambda i: -spectrum[i])
    chosen = []
    for i in peaks:
        if all(abs(freqs[i] - f) > 40 for f in chosen):
            chosen.append(freqs[i])
        if len(chosen) == count:
            break
    return " ".join("%5.0f" % f for f in sorted(chosen))


def kit(build, work):
    keys = sorted({36} | ({int(k) for k in os.environ.get("GM_KEYS", "").split()} or set(range(27, 88))))
    renders = {}
    for key in keys:
        path = os.path.join(work, "key-%d.mid" % key)
        write_midi(path, 480, [[(0, bytes([0xB9, 91, 0])), (0, bytes([0xB9, 93, 0])), (0, bytes([0x99, key, 100])),
                                (480, bytes([0x89, key, 0])), (1920, bytes([0xB9, 7, 100]))]])
        renders[key] = render_both(build, path, path[:-4])
        spectrogram(renders[key][0], renders[key][1], path[:-4] + ".png", "drum key %d" % key)
    kick = [peak_level(renders[36][i]) for i in range(2)]
    print("%4s %15s %15s  %-25s %s" % ("key", "dB to kick", "fall 20 dB s", "partials (ours)", "partials (FluidR3)"))
    for key in keys:
        ours, fluid = renders[key]
        print("%4d %7.1f %7.1f %7.3f %7.3f  %-25s %s" % (
            key, peak_level(ours) - kick[0], peak_level(fluid) - kick[1], fall_time(ours), fall_time(fluid),
            partials(ours), partials(fluid)), flush=True)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    build, folder, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    if folder == "--kit":
        kit(build, work)
        return
    files = sorted(f for f in os.listdir(folder) if f.lower().endswith((".mid", ".midi")))
    rows, programs = [], set()
    print("%-34s %16s %16s" % ("file", "drums-mix dB", "above 5 kHz dB"))
    print("%-34s %8s %7s %8s %7s" % ("", "ours", "fluid", "ours", "fluid"))
    for name in files:
        midi = os.path.join(folder, name)
        stem = os.path.join(work, os.path.splitext(name)[0])
        try:
            division, tracks = read_midi(midi)
            tracks = cut(division, tracks, SECONDS)
            midi = stem + "-cut.mid"
            write_midi(midi, division, tracks)
            ours, fluid = render_both(build, midi, stem)
        except (subprocess.CalledProcessError, IndexError, struct.error) as e:
            print("%-34s not rendered: %s" % (name, e))
            continue
        programs |= programs_of(tracks)
        drums = "%8s %7s" % ("-", "-")
        drum_delta = None
        if any((m[0] & 0xF0) == 0x90 and (m[0] & 0x0F) == 9 for t in tracks for _, m in t):
            write_midi(stem + "-drums.mid", division, keep_drums(division, tracks))
            d_ours, d_fluid = render_both(build, stem + "-drums.mid", stem + "-drums")
            a, b = energy_db(d_ours) - energy_db(ours), energy_db(d_fluid) - energy_db(fluid)
            drums, drum_delta = "%8.1f %7.1f" % (a, b), a - b
        hf_ours, hf_fluid = above_5k_db(ours), above_5k_db(fluid)
        print("%-34s %s %8.1f %7.1f" % (name[:34], drums, hf_ours, hf_fluid), flush=True)
        rows.append((drum_delta, hf_ours - hf_fluid))
        spectrogram(ours, fluid, stem + ".png", name)

    drum = [d for d, _ in rows if d is not None]
    hf = [h for _, h in rows]
    print("\ndrums-mix against FluidR3: %d of %d files within 4 dB (worst %+.1f dB)" %
          (sum(abs(d) <= 4 for d in drum), len(drum), max(drum, key=abs) if drum else 0))
    print("above 5 kHz against FluidR3: %d of %d files within 6 dB (worst %+.1f dB)" %
          (sum(abs(h) <= 6 for h in hf), len(hf), max(hf, key=abs) if hf else 0))

    programs |= {38, 39}
    times = release_times(build, programs, work)
    print("\n%-12s %9s %9s %7s  programs" % ("family", "ours s", "fluid s", "ratio"))
    within = 0
    families = sorted({p // 8 for p in times})
    for f in families:
        ps = [p for p in times if p // 8 == f]
        a = statistics.median(times[p][0] for p in ps)
        b = statistics.median(times[p][1] for p in ps)
        ratio = a / b if b > 0 else float("inf")
        within += 0.5 <= ratio <= 2
        print("%-12s %9.3f %9.3f %7.2f  %s" % (FAMILIES[f], a, b, ratio, " ".join(map(str, ps))))
    print("release within 2x of FluidR3: %d of %d families" % (within, len(families)))

    low_db = lambda x: band_db(x, 0, 300)
    print("\nenergy below 300 Hz: synth bass 1 %.1f dB, synth bass 2 %.1f dB (ours); %.1f, %.1f dB (FluidR3)" %
          (low_db(times[38][2]), low_db(times[39][2]), low_db(times[38][3]), low_db(times[39][3])))


if __name__ == "__main__":
    main()
