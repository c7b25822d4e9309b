// The page that songtool pack --web wrote, in Debian's chromium driven by playwright-core:
// opened from a file and over HTTP (there at a context rate of 48000 Hz), Play's worklet hands out the native render's samples (by
// their CRC-32) and moves the bar, Escape stops it, Render Wave offers the native render's
// file byte for byte. Prints the Worker's render speed; leaves screenshots in OUT.
// Usage: node page_in_chromium.js PAGE.html NATIVE_16BIT.wav NATIVE_FLOAT.wav OUT
"use strict";
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const [pagePath, native16Path, nativeFloatPath, outDir] = process.argv.slice(2);
const SONG_RATE = 44100;
const PLAY_SECONDS = 3;

const fail = (text) => {
    console.error("FAILED: " + text);
    process.exit(1);
};
const findOnPath = (name) => {
    for (const dir of (process.env.PATH || "").split(":")) {
        const candidate = path.join(dir, name);
        try {
            fs.accessSync(candidate, fs.constants.X_OK);
            return candidate;
        } catch (e) {}
    }
    return null;
};

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
// The CRC-32 of the native float samples' bytes up to each of `counts` frames, in order.
function nativeDigests(counts) {
    const wav = fs.readFileSync(nativeFloatPath);
    const samples = wav.subarray(58);
    const sorted = [...new Set(counts)].sort((a, b) => a - b);
    const digests = new Map();
    let crc = 0xffffffff, at = 0;
    for (const frames of sorted) {
        for (const end = Math.min(frames * 8, samples.length); at < end; ++at)
            crc = CRC_TABLE[(crc ^ samples[at]) & 0xff] ^ (crc >>> 8);
        digests.set(frames, (crc ^ 0xffffffff) >>> 0);
    }
    return digests;
}

function serve(file) {
    const server = http.createServer((request, response) => {
        response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function play(page, where) {
    await page.click("#play");
    const reports = [];
    const times = new Set();
    const deadline = Date.now() + 60000;
    for (;;) {
        const r = await page.evaluate(() => ({
            played: Number(document.body.dataset.played || 0),
            digest: Number(document.body.dataset.digest || 0),
            button: document.getElementById("play").textContent,
            time: document.getElementById("time").textContent,
            fill: document.getElementById("fill").style.width,
        }));
        if (r.played > 0) reports.push(r);
        times.add(r.time);
        if (r.played >= PLAY_SECONDS * SONG_RATE) break;
        if (Date.now() > deadline) fail(where + ": the worklet played " + r.played + " frames in a minute");
        await page.waitForTimeout(150);
    }
    const native = nativeDigests(reports.map((r) => r.played));
    for (const r of reports)
        if (r.digest !== native.get(r.played))
            fail(where + ": the first " + r.played + " frames played differ from the native render");
    const last = reports[reports.length - 1];
    if (last.button !== "Stop") fail(where + ": the button reads " + last.button + " while playing");
    if (!/^0:0[2-9] \/ 3:10$/.test(last.time)) fail(where + ": the bar reads \"" + last.time + "\"");
    if (times.size < 3 || !(parseFloat(last.fill) > 0)) fail(where + ": the bar did not move");
    console.log(where + ": " + reports.length + " reports up to " + last.played +
        " frames, each the native render's samples; the bar moved to " + last.time);
}

async function stopWithEscape(page, where) {
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.getElementById("play").textContent === "Play");
    const before = await page.evaluate(() => Number(document.body.dataset.played));
    await page.waitForTimeout(400);
    const after = await page.evaluate(() => Number(document.body.dataset.played));
    if (after - before > 2048) fail(where + ": the worklet went on after Escape (" + before + " to " + after + ")");
}

async function main() {
    const executablePath = findOnPath("chromium");
    if (executablePath === null) fail("no chromium on PATH");
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "page-in-chromium-"));
    const root = process.getuid && process.getuid() === 0;
    const context = await chromium.launchPersistentContext(profile, {
        executablePath,
        headless: true,
        chromiumSandbox: !root,
        acceptDownloads: true,
        args: ["--headless", "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", ...(root ? ["--no-sandbox"] : [])],
        viewport: { width: 320, height: 106 },
    });
    const server = await serve(pagePath);
    try {
        const page = context.pages()[0] || (await context.newPage());
        const errors = [];
        page.on("pageerror", (e) => errors.push(String(e)));
        page.on("console", (m) => m.type() === "error" && errors.push(m.text()));

        await page.goto("file://" + path.resolve(pagePath));
        await page.screenshot({ path: path.join(outDir, "web-idle.png") });
        await play(page, "file://");
        await page.screenshot({ path: path.join(outDir, "web-playing.png") });
        await stopWithEscape(page, "file://");

        const started = Date.now();
        const [download] = await Promise.all([page.waitForEvent("download", { timeout: 240000 }), page.click("#render")]);
        const saved = path.join(outDir, "web-download.wav");
        await download.saveAs(saved);
        const title = await page.title();
        if (download.suggestedFilename() !== title + ".wav")
            fail("Render Wave offers " + download.suggestedFilename() + ", not " + title + ".wav");
        if (!fs.readFileSync(saved).equals(fs.readFileSync(native16Path)))
            fail("Render Wave's file is not the native render's");
        fs.unlinkSync(saved);
        const speed = await page.evaluate(() => document.body.dataset.renderSpeed);
        console.log("Render Wave: " + download.suggestedFilename() + ", the native render byte for byte, in " +
            ((Date.now() - started) / 1000).toFixed(1) + " s; the Worker rendered " + speed + " times real time");
        await page.screenshot({ path: path.join(outDir, "web-done.png") });

        // Over HTTP at a context rate other than the song's, which the worklet converts to.
        const port = server.address().port;
        const converted = await context.newPage();
        converted.on("pageerror", (e) => errors.push(String(e)));
        await converted.addInitScript(() => {
            const Original = window.AudioContext;
            window.AudioContext = class extends Original {
                constructor(options) {
                    super({ ...options, sampleRate: 48000 });
                }
            };
        });
        await converted.goto("http://127.0.0.1:" + port + "/song.html");
        await play(converted, "http:// at 48000 Hz");
        await stopWithEscape(converted, "http:// at 48000 Hz");
        await converted.close();
        if (errors.length > 0) fail("the page reported errors: " + errors.join("; "));
    } finally {
        server.close();
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main().catch((e) => fail(String(e.stack || e)));
