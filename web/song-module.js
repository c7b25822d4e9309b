// The song's WebAssembly module, instantiated alike in the page, its audio worklet, its worker
// and under Node.js: the few system calls it makes, and its exports as plain methods.
"use strict";

// `wasm`: the module's bytes, or the module compiled.
function songModule(wasm) {
    let memory = null;
    const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());
    const imports = {
        wasi_snapshot_preview1: {
            proc_exit(code) {
                throw new Error("the song module stopped with status " + code);
            },
            // Seeds the sample-and-hold LFOs, as the processor's cycle counter does natively.
            clock_time_get(id, precision, out) {
                new DataView(memory.buffer).setBigUint64(out, BigInt(Math.round(now() * 1e6)), true);
                return 0;
            },
        },
        env: { emscripten_notify_memory_growth() {} },
    };
    return WebAssembly.instantiate(wasm, imports).then((result) => {
        const x = (result.instance || result).exports;
        memory = x.memory;
        x._initialize();
        const bytesAt = (pointer, count) => new Uint8Array(memory.buffer, pointer, count);
        const text = (pointer) => {
            const bytes = new Uint8Array(memory.buffer, pointer);
            return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
        };
        return {
            // Null, or what is wrong with the packed song.
            open(payload) {
                bytesAt(x.webPayloadBuffer(payload.length), payload.length).set(payload);
                const error = x.webOpen();
                return error === 0 ? null : text(error);
            },
            title: () => text(x.webTitle()),
            webAddress: () => text(x.webWebAddress()),
            lengthFrames: () => x.webLengthFrames(),
            play: () => x.webPlay(),
            stop: () => x.webStop(),
            isPlaying: () => x.webIsPlaying() !== 0,
            // The next interleaved stereo frames; the view holds until the next call.
            render: (frames) => new Float32Array(memory.buffer, x.webRender(frames), 2 * frames),
            digest: () => x.webDigest() >>> 0,
            // The whole song's WAV file in pieces: header, then samples, each handed to
            // `take` as a copy. False when the song is too long for a WAV file.
            wav(floatSamples, take) {
                const header = x.webWavBegin(floatSamples ? 1 : 0);
                if (header === 0) return false;
                take(bytesAt(x.webChunk(), header).slice());
                for (let n; (n = x.webWavNext()) > 0; ) take(bytesAt(x.webChunk(), n).slice());
                return true;
            },
        };
    });
}

if (typeof module !== "undefined") module.exports = songModule;
