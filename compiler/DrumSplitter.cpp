// The kit's key map and the placing of its groups onto free channels.
#include "compiler/DrumSplitter.h"

namespace tallisk {

namespace {

// Per key from 27: the group and the note its patch plays. Within a group the notes step
// through the patch's range so that each key keeps a sound of its own: toms and hand drums
// step in pitch, hats and cymbals in length, bells in pitch and length.
constexpr DrumKey KIT[LAST_DRUM_KEY - FIRST_DRUM_KEY + 1] = {
    {DRUM_HAND, 100},    // 27 high Q
    {DRUM_SNARES, 96},   // 28 slap
    {DRUM_SHAKERS, 36},  // 29 scratch push
    {DRUM_SHAKERS, 32},  // 30 scratch pull
    {DRUM_SNARES, 90},   // 31 sticks
    {DRUM_HAND, 88},     // 32 square click
    {DRUM_HAND, 104},    // 33 metronome click
    {DRUM_BELLS, 92},    // 34 metronome bell
    {DRUM_KICK, 40},     // 35 acoustic bass drum
    {DRUM_KICK, 48},     // 36 bass drum 1
    {DRUM_SNARES, 84},   // 37 side stick
    {DRUM_SNARES, 60},   // 38 acoustic snare
    {DRUM_SNARES, 100},  // 39 hand clap
    {DRUM_SNARES, 66},   // 40 electric snare
    {DRUM_TOMS, 40},     // 41 low floor tom
    {DRUM_HATS, 40},     // 42 closed hi-hat
    {DRUM_TOMS, 44},     // 43 high floor tom
    {DRUM_HATS, 44},     // 44 pedal hi-hat
    {DRUM_TOMS, 48},     // 45 low tom
    {DRUM_HATS, 76},     // 46 open hi-hat
    {DRUM_TOMS, 52},     // 47 low-mid tom
    {DRUM_TOMS, 56},     // 48 hi-mid tom
    {DRUM_CYMBALS, 72},  // 49 crash cymbal 1
    {DRUM_TOMS, 60},     // 50 high tom
    {DRUM_CYMBALS, 56},  // 51 ride cymbal 1
    {DRUM_CYMBALS, 80},  // 52 chinese cymbal
    {DRUM_CYMBALS, 60},  // 53 ride bell
    {DRUM_SHAKERS, 60},  // 54 tambourine
    {DRUM_CYMBALS, 64},  // 55 splash cymbal
    {DRUM_BELLS, 72},    // 56 cowbell
    {DRUM_CYMBALS, 76},  // 57 crash cymbal 2
    {DRUM_SHAKERS, 72},  // 58 vibraslap
    {DRUM_CYMBALS, 52},  // 59 ride cymbal 2
    {DRUM_HAND, 76},     // 60 hi bongo
    {DRUM_HAND, 69},     // 61 low bongo
    {DRUM_HAND, 67},     // 62 mute hi conga
    {DRUM_HAND, 62},     // 63 open hi conga
    {DRUM_HAND, 57},     // 64 low conga
    {DRUM_HAND, 61},     // 65 high timbale
    {DRUM_HAND, 55},     // 66 low timbale
    {DRUM_BELLS, 84},    // 67 high agogo
    {DRUM_BELLS, 79},    // 68 low agogo
    {DRUM_SHAKERS, 48},  // 69 cabasa
    {DRUM_SHAKERS, 40},  // 70 maracas
    {DRUM_BELLS, 101},   // 71 short whistle
    {DRUM_BELLS, 99},    // 72 long whistle
    {DRUM_SHAKERS, 44},  // 73 short guiro
    {DRUM_SHAKERS, 52},  // 74 long guiro
    {DRUM_HAND, 96},     // 75 claves
    {DRUM_HAND, 78},     // 76 hi wood block
    {DRUM_HAND, 72},     // 77 low wood block
    {DRUM_BELLS, 71},    // 78 mute cuica
    {DRUM_BELLS, 66},    // 79 open cuica
    {DRUM_BELLS, 96},    // 80 mute triangle
    {DRUM_BELLS, 104},   // 81 open triangle
    {DRUM_SHAKERS, 56},  // 82 shaker
    {DRUM_SHAKERS, 80},  // 83 jingle bell
    {DRUM_BELLS, 108},   // 84 bell tree
    {DRUM_HAND, 93},     // 85 castanets
    {DRUM_TOMS, 32},     // 86 mute surdo
    {DRUM_TOMS, 36},     // 87 open surdo
};

constexpr const char* NAMES[DRUM_GROUPS] = {
    "kick", "snares, claps and sticks", "hats", "toms", "cymbals", "hand drums and wood", "shakers", "bells and whistles",
};

// Where each group goes when it must give up its channel.
constexpr int MERGE_HOST[DRUM_GROUPS] = {
    DRUM_KICK, DRUM_KICK, DRUM_SNARES, DRUM_SNARES, DRUM_HATS, DRUM_TOMS, DRUM_HATS, DRUM_HAND,
};
// The order in which groups give up their channels.
constexpr int MERGE_ORDER[DRUM_GROUPS - 1] = {
    DRUM_BELLS, DRUM_SHAKERS, DRUM_HAND, DRUM_CYMBALS, DRUM_TOMS, DRUM_HATS, DRUM_SNARES,
};

} // namespace

DrumKey drumKey(int key)
{
    if (key < FIRST_DRUM_KEY || key > LAST_DRUM_KEY)
        return {};
    return KIT[key - FIRST_DRUM_KEY];
}

const char* drumGroupName(int group) { return NAMES[group]; }

int drumProgram(int group) { return group; }

DrumPlan planDrums(const std::array<bool, DRUM_GROUPS>& used, const std::vector<int>& freeChannels)
{
    DrumPlan plan;
    plan.channel.fill(-1);
    for (int g = 0; g < DRUM_GROUPS; ++g)
        plan.host[g] = g;
    int needed = 0;
    for (bool u : used)
        needed += u ? 1 : 0;
    std::array<bool, DRUM_GROUPS> own = used;
    for (int g : MERGE_ORDER) {
        if (needed <= int(freeChannels.size()))
            break;
        if (!own[g])
            continue;
        own[g] = false;
        --needed;
        int host = MERGE_HOST[g];
        while (!own[host] && host != DRUM_KICK)
            host = MERGE_HOST[host];
        // When no group it sounds near keeps a channel, the first group that does takes it.
        for (int h = 0; !own[host] && h < DRUM_GROUPS; ++h)
            host = h;
        for (int m = 0; m < DRUM_GROUPS; ++m)
            if (plan.host[m] == g)
                plan.host[m] = host;
    }
    size_t next = 0;
    for (int g = 0; g < DRUM_GROUPS; ++g)
        if (own[g] && next < freeChannels.size())
            plan.channel[g] = freeChannels[next++];
    for (int g = 0; g < DRUM_GROUPS; ++g) {
        if (!used[g] || plan.host[g] == g)
            continue;
        plan.channel[g] = plan.channel[plan.host[g]];
        plan.merges.push_back(std::string(NAMES[g]) + " share MIDI channel " + std::to_string(plan.channel[g] + 1) +
                              " with " + NAMES[plan.host[g]]);
    }
    return plan;
}

}  // namespace tallisk
