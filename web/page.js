// The page's window: Play/Stop through an audio worklet, the position bar, Render Wave in a
// worker, Escape to stop. The module and the song are inside the page, so that it plays from a
// disk as from a server; the worklet and the worker are given as data: URLs, which a page
// opened from a file may load where it may not load blob: ones.
"use strict";

(() => {
    const SONG_RATE = 44100;
    const playButton = document.getElementById("play");
    const renderButton = document.getElementById("render");
    const label = document.getElementById("label");
    const fill = document.getElementById("fill");
    const time = document.getElementById("time");
    const restingLabel = label.textContent;
    const fileName = (document.title || "song").replace(/[\/\\:*?"<>|\x00-\x1f]/g, "_") + ".wav";

    const base64Bytes = (id) => Uint8Array.from(atob(document.getElementById(id).textContent.trim()), (c) => c.charCodeAt(0));
    const sourceUrl = (id) => "data:text/javascript;base64," +
        btoa(document.getElementById("module-source").textContent + "\n" + document.getElementById(id).textContent);
    const payload = base64Bytes("song-payload");
    // The module is stored gzipped.
    const wasmReady = new Response(new Blob([base64Bytes("song-module")]).stream()
        .pipeThrough(new DecompressionStream("gzip"))).arrayBuffer();

    const state = { lengthFrames: 0, playing: false, rendering: false, context: null, node: null };
    const clock = (frames) => {
        const s = Math.floor(frames / SONG_RATE);
        return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
    };
    const showBar = (fraction, frames) => {
        fill.style.width = Math.max(0, Math.min(1, fraction)) * 100 + "%";
        time.textContent = frames === null ? "" : clock(frames) + " / " + clock(state.lengthFrames);
    };
    const showLabel = (text, kind, tooltip) => {
        label.textContent = text;
        label.className = kind || "";
        label.title = tooltip || text;
    };
    const fail = (text) => {
        showLabel(text, "failed");
        console.error(text);
    };

    // The length and a check of the song, before the first click.
    const opened = wasmReady.then((wasm) => songModule(wasm).then((song) => {
        const error = song.open(payload);
        if (error !== null) throw new Error(error);
        state.lengthFrames = song.lengthFrames();
        showBar(0, null);
        return wasm;
    }));
    opened.catch((reason) => {
        fail(String(reason.message || reason));
        playButton.disabled = renderButton.disabled = true;
    });

    const stop = () => {
        if (!state.playing) return;
        state.playing = false;
        state.node.port.postMessage("stop");
        playButton.textContent = "Play";
    };
    // Browsers start sound only from a click: the context comes with the first one.
    const startContext = (wasm) => {
        if (state.node !== null) return state.context.resume();
        let context;
        try {
            context = new AudioContext({ sampleRate: SONG_RATE, latencyHint: "playback" });
        } catch (e) {
            context = new AudioContext({ latencyHint: "playback" });
        }
        state.context = context;
        return context.audioWorklet.addModule(sourceUrl("worklet-source")).then(() => {
            const node = new AudioWorkletNode(context, "song-player", {
                numberOfInputs: 0, outputChannelCount: [2],
                processorOptions: { wasm: wasm.slice(0), payload },
            });
            node.port.onmessage = (event) => {
                const m = event.data;
                if (m.error) return fail(m.error);
                if (m.played === undefined) return;
                document.body.dataset.played = m.played;
                document.body.dataset.digest = m.digest;
                if (!state.playing) return;
                showBar(m.played / Math.max(state.lengthFrames, 1), Math.min(m.played, state.lengthFrames));
                // The song's end stops it, as a click on Stop would.
                if (!m.playing) stop();
            };
            node.connect(context.destination);
            state.node = node;
            return context.resume();
        });
    };

    playButton.addEventListener("click", () => {
        if (state.rendering) return;
        if (state.playing) return stop();
        opened.then((wasm) => startContext(wasm)).then(() => {
            state.playing = true;
            fill.className = "";
            showLabel(restingLabel);
            showBar(0, 0);
            playButton.textContent = "Stop";
            state.node.port.postMessage("play");
        }).catch((reason) => fail("cannot play: " + (reason.message || reason)));
    });

    renderButton.addEventListener("click", () => {
        if (state.playing || state.rendering) return;
        opened.then((wasm) => {
            state.rendering = true;
            renderButton.textContent = "Wait...";
            fill.className = "rendering";
            showBar(0, null);
            const worker = new Worker(sourceUrl("worker-source"));
            const finish = () => {
                worker.terminate();
                state.rendering = false;
                renderButton.textContent = "Render Wave";
            };
            worker.onmessage = (event) => {
                const m = event.data;
                if (m.progress !== undefined) return showBar(m.progress, null);
                finish();
                if (m.error) return fail("Render Wave: " + m.error);
                showBar(1, null);
                const link = document.createElement("a");
                link.href = URL.createObjectURL(new Blob(m.pieces, { type: "audio/wav" }));
                link.download = fileName;
                document.body.appendChild(link);
                link.click();
                link.remove();
                const speed = m.songSeconds / m.seconds;
                document.body.dataset.renderSpeed = speed.toFixed(1);
                showLabel(fileName, "done", fileName + ": rendered in " + m.seconds.toFixed(2) + " s, " +
                    speed.toFixed(0) + " times real time");
            };
            worker.onerror = (event) => {
                finish();
                fail("Render Wave: " + event.message);
            };
            worker.postMessage({ wasm, payload });
        });
    });

    document.addEventListener("keydown", (event) => {
        if (event.key === "Escape") stop();
    });
})();
