// The worker that renders the song's WAV file, so that the page goes on while it does.
"use strict";

onmessage = (event) => {
    const { wasm, payload } = event.data;
    songModule(wasm).then((song) => {
        const error = song.open(payload);
        if (error !== null) throw new Error(error);
        const started = performance.now();
        const pieces = [];
        let total = 0, done = 0;
        const fits = song.wav(false, (piece) => {
            if (pieces.length === 0) total = new DataView(piece.buffer).getUint32(4, true) + 8;
            pieces.push(piece);
            done += piece.length;
            if (pieces.length % 32 === 0) postMessage({ progress: done / total });
        });
        if (!fits) throw new Error("the song is too long for a WAV file");
        const seconds = (performance.now() - started) / 1000;
        postMessage({ pieces, seconds, songSeconds: song.lengthFrames() / 44100 }, pieces.map((p) => p.buffer));
    }).catch((reason) => postMessage({ error: String(reason && reason.message ? reason.message : reason) }));
};
