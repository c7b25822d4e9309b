// Renders the songs of pages that songtool pack --web wrote, with each page's own module and
// loader under Node.js, into WAV files as Render Wave makes them (--float: 32-bit floats).
// One process for all of them: pages that carry the same module compile it once.
// Usage: node render_page.js [--float] PAGE.html OUT.wav [PAGE.html OUT.wav ...]
"use strict";
const fs = require("fs");
const zlib = require("zlib");
const vm = require("vm");

const args = process.argv.slice(2);
const floatSamples = args[0] === "--float";
if (floatSamples) args.shift();
const compiled = new Map();

async function render(pagePath, outPath) {
    const page = fs.readFileSync(pagePath, "utf8");
    const element = (id) => {
        const match = page.match(new RegExp('<script[^>]*id="' + id + '"[^>]*>([\\s\\S]*?)</script>'));
        if (!match) throw new Error(pagePath + ": no element " + id);
        return match[1];
    };
    // The loader as the page runs it, not a copy of it.
    const context = { WebAssembly, TextDecoder, performance, BigInt, DataView, Uint8Array, Float32Array };
    vm.runInNewContext(element("module-source") + "\nthis.songModule = songModule;", context);
    const moduleText = element("song-module").trim();
    if (!compiled.has(moduleText))
        compiled.set(moduleText, await WebAssembly.compile(zlib.gunzipSync(Buffer.from(moduleText, "base64"))));
    const payload = new Uint8Array(Buffer.from(element("song-payload").trim(), "base64"));
    const song = await context.songModule(compiled.get(moduleText));
    const error = song.open(payload);
    if (error !== null) throw new Error(pagePath + ": " + error);
    const started = process.hrtime.bigint();
    const out = fs.openSync(outPath, "w");
    const fits = song.wav(floatSamples, (piece) => fs.writeSync(out, piece));
    fs.closeSync(out);
    if (!fits) throw new Error(pagePath + ": too long for a WAV file");
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    console.log(outPath + ": rendered in " + seconds.toFixed(2) + " s, " +
        (song.lengthFrames() / 44100 / seconds).toFixed(0) + " times real time");
}

(async () => {
    for (let i = 0; i + 1 < args.length; i += 2) await render(args[i], args[i + 1]);
})().catch((reason) => {
    console.error(String(reason.stack || reason));
    process.exit(1);
});
