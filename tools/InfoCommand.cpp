// songtool info: an image's header, streams, blocks and length, as text or JSON.
#include <cstdio>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "player/SongPlayer.h"
#include "player/StreamDecoder.h"
#include "tools/Commands.h"
#include "tools/ImageFile.h"

namespace {

struct TempoInfo {
    uint32_t tick;
    uint32_t microsecondsPerQuarter;
    uint32_t numerator, denominator, signatureExtra;
};

std::vector<TempoInfo> tempoEvents(const SongImage& song)
{
    std::vector<TempoInfo> events;
    StreamDecoder at;
    at.rewind(song.tempo);
    while (at.pending(song.tempo)) {
        const uint32_t i = at.index, tick = at.tick;
        at.take(song.tempo, 0);
        events.push_back({tick, song.tempo.microsecondsPerQuarter(i), song.tempo.numerator(i),
                          song.tempo.denominator(i), song.tempo.signatureExtra(i)});
    }
    return events;
}

std::vector<std::string> speechTexts(const SongImage& song)
{
    return std::vector<std::string>(song.speechTexts, song.speechTexts + song.speechTextCount);
}

uint64_t lengthMs(uint64_t frames, uint32_t rate) { return frames * 1000 / rate; }

void printJson(const ImageFile& file, const SongPlayer& player, uint32_t rate)
{
    const SongImage& song = file.song;
    nlohmann::ordered_json out;
    out["timeDivision"] = song.timeDivision;
    out["endTick"] = song.endTick;
    out["tempoEvents"] = nlohmann::ordered_json::array();
    for (const TempoInfo& e : tempoEvents(song))
        out["tempoEvents"].push_back({{"tick", e.tick},
                                      {"microsecondsPerQuarter", e.microsecondsPerQuarter},
                                      {"numerator", e.numerator},
                                      {"denominator", e.denominator},
                                      {"signatureExtra", e.signatureExtra}});
    out["channels"] = nlohmann::ordered_json::array();
    for (const ChannelStreams& c : song.channels) {
        nlohmann::ordered_json controllers = nlohmann::ordered_json::array();
        for (const EventStream& s : c.controllers)
            controllers.push_back(s.count);
        out["channels"].push_back({{"notes", c.notes.count},
                                   {"programs", c.programs.count},
                                   {"bends", c.bends.count},
                                   {"controllers", controllers}});
    }
    out["globalSize"] = song.globalSize;
    out["patchMapSize"] = song.patchMapSize;
    out["patchCount"] = song.patchCount();
    out["speechSize"] = song.speechSize;
    out["speechTexts"] = speechTexts(song);
    out["sampleRate"] = rate;
    out["lengthFrames"] = file.load.lengthFrames;
    out["lengthMs"] = lengthMs(file.load.lengthFrames, rate);
    out["player"] = {{"lengthFrames", player.lengthFrames}, {"lengthMs", player.lengthMs}};
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void printText(const ImageFile& file, const SongPlayer& player, uint32_t rate)
{
    const SongImage& song = file.song;
    std::printf("timeDivision  %u ticks per quarter\n", song.timeDivision);
    std::printf("endTick       %u\n", song.endTick);
    std::printf("tempo events  %u\n", song.tempo.count);
    for (const TempoInfo& e : tempoEvents(song))
        std::printf("  tick %u: %u us per quarter (%.2f bpm), %u/%u, extra %u\n", e.tick, e.microsecondsPerQuarter,
                    e.microsecondsPerQuarter ? 60e6 / e.microsecondsPerQuarter : 0.0, e.numerator, e.denominator,
                    e.signatureExtra);
    std::printf("channel   notes programs  bends    cc1    cc2    cc3    cc4    cc5    cc6    cc7\n");
    for (int c = 0; c < SONG_CHANNELS; ++c) {
        const ChannelStreams& s = song.channels[c];
        std::printf("%7d %7u %8u %6u", c + 1, s.notes.count, s.programs.count, s.bends.count);  // 1 to 16
        for (const EventStream& k : s.controllers)
            std::printf(" %6u", k.count);
        std::printf("\n");
    }
    std::printf("global block  %u bytes\n", song.globalSize);
    std::printf("patch map     %u bytes, %u patches\n", song.patchMapSize, song.patchCount());
    std::printf("speech block  %u bytes, %u texts\n", song.speechSize, song.speechTextCount);
    for (uint32_t i = 0; i < song.speechTextCount; ++i)
        std::printf("  %u: \"%s\"\n", i, song.speechTexts[i]);
    std::printf("length        %llu frames, %llu ms at %u Hz\n", (unsigned long long)file.load.lengthFrames,
                (unsigned long long)lengthMs(file.load.lengthFrames, rate), rate);
    std::printf("player length %u ms (whole seconds), %u frames\n", player.lengthMs, player.lengthFrames);
}

struct InfoOptions {
    std::string path;
    uint32_t rate = DEFAULT_RATE;
    bool json = false;
};

} // namespace

void addInfoCommand(CLI::App& app, CommandSet& commands)
{
    auto o = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Print a song image's header, streams, blocks and length.");
    addImageArgument(info, o->path, commands);
    info->add_flag("--json", o->json, "print one JSON object");
    addRateOption(info, o->rate, "sample rate for the length, in Hz");
    commands.add(info, [o, &commands](std::ostream& log) {
        ImageFile file;
        std::string error;
        if (!openImage(o->path, o->rate, commands, file, error))
            return fail(log, error);
        auto player = std::make_unique<SongPlayer>();
        if (!player->open(file.bytes.data(), o->rate, &error))
            return fail(log, error);
        if (o->json)
            printJson(file, *player, o->rate);
        else
            printText(file, *player, o->rate);
        std::cout.flush();
        return std::cout.good() ? 0 : 1;
    });
}
