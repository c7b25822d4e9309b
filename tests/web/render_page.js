// Renders the song of a page that songtool pack --web wrote, with the page's own module and
// loader under Node.js, into a WAV file as Render Wave makes it (--float: 32-bit floats).
// Usage: node render_page.js PAGE.html OUT.wav [--float]
"use strict";
const fs = require("fs");
const zlib = require("zlib");
const vm = require("vm");

const [pagePath, outPath, option] = process.argv.slice(2);
const page = fs.readFileSync(pagePath, "utf8");
const element = (id) => {
    const match = page.match(new RegExp('<script[^>]*id="' + id + '"[^>]*>([\\s\\S]*?)</script>'));
    if (!match) throw new Error(pagePath + ": no element " + id);
    return match[1];
};
// The loader as the page runs it, not a copy of it.
const context = { WebAssembly, TextDecoder, performance, BigInt, DataView, Uint8Array, Float32Array };
vm.runInNewContext(element("module-source") + "\nthis.songModule = songModule;", context);
const wasm = zlib.gunzipSync(Buffer.from(element("song-module").trim(), "base64"));
const payload = new Uint8Array(Buffer.from(element("song-payload").trim(), "base64"));

context.songModule(wasm).then((song) => {
    const error = song.open(payload);
    if (error !== null) throw new Error(error);
    const started = process.hrtime.bigint();
    const out = fs.openSync(outPath, "w");
    const fits = song.wav(option === "--float", (piece) => fs.writeSync(out, piece));
    fs.closeSync(out);
    if (!fits) throw new Error("too long for a WAV file");
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    console.log(outPath + ": rendered in " + seconds.toFixed(2) + " s, " +
        (song.lengthFrames() / 44100 / seconds).toFixed(0) + " times real time");
}).catch((reason) => {
    console.error(String(reason.stack || reason));
    process.exit(1);
});
