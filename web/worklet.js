// The audio worklet that plays the song: the module renders 44100 Hz frames, converted to the
// context's rate by linear interpolation where that differs, and the page hears how far it got.
"use strict";

const SONG_RATE = 44100;
const REPORT_BLOCKS = 8; // about 23 ms at 44100 Hz

class SongPlayerProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.song = null;
        this.playing = false;
        this.played = 0; // frames of the song handed out since play
        this.blocks = 0;
        this.step = SONG_RATE / sampleRate;
        this.position = 0; // in song frames, from the frame before `frames[next]`
        this.previous = new Float32Array(2); // the song frame before the position
        this.frames = null; // the latest piece of the song, interleaved
        this.next = 0; // its first frame not yet passed
        const { wasm, payload } = options.processorOptions;
        songModule(wasm).then((song) => {
            const error = song.open(payload);
            if (error !== null) {
                this.port.postMessage({ error });
                return;
            }
            this.song = song;
            if (this.playing) song.play();
            this.port.postMessage({ ready: true });
        }, (reason) => this.port.postMessage({ error: String(reason) }));
        this.port.onmessage = (event) => {
            if (event.data === "play") {
                this.playing = true;
                this.played = 0;
                this.position = 0;
                this.previous.fill(0);
                this.frames = null;
                if (this.song !== null) this.song.play();
            } else if (event.data === "stop") {
                this.playing = false;
                if (this.song !== null) this.song.stop();
            }
        };
    }

    report() {
        this.port.postMessage({ played: this.played, digest: this.song.digest(), playing: this.song.isPlaying() });
    }

    process(inputs, outputs) {
        const left = outputs[0][0], right = outputs[0][1];
        if (this.song === null || !this.playing) return true;
        const n = left.length;
        if (this.step === 1) {
            const frames = this.song.render(n);
            for (let i = 0; i < n; ++i) {
                left[i] = frames[2 * i];
                right[i] = frames[2 * i + 1];
            }
            this.played += n;
        } else {
            for (let i = 0; i < n; ++i) {
                while (this.position >= 1 || this.frames === null) {
                    if (this.frames !== null) {
                        this.previous[0] = this.frames[2 * this.next];
                        this.previous[1] = this.frames[2 * this.next + 1];
                        this.position -= 1;
                        ++this.next;
                    }
                    if (this.frames === null || this.next === n) {
                        this.frames = this.song.render(n);
                        this.next = 0;
                        this.played += n;
                    }
                }
                const t = this.position, a = this.previous, b = this.frames, j = 2 * this.next;
                left[i] = a[0] + (b[j] - a[0]) * t;
                right[i] = a[1] + (b[j + 1] - a[1]) * t;
                this.position += this.step;
            }
        }
        if (++this.blocks % REPORT_BLOCKS === 0 || !this.song.isPlaying()) this.report();
        if (!this.song.isPlaying()) this.playing = false;
        return true;
    }
}

registerProcessor("song-player", SongPlayerProcessor);
