// The General MIDI percussion of channel 10 spread over the channels a song leaves free: one
// drum group per channel, each played by the kit's patch for that group, with every key sent
// as the note at which that patch makes the key's sound.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tallisk {

constexpr int DRUM_GROUPS = 8;
constexpr int FIRST_DRUM_KEY = 27;
constexpr int LAST_DRUM_KEY = 87;
constexpr int NO_DRUM_GROUP = -1;

enum DrumGroup {
    DRUM_KICK,
    DRUM_SNARES,     // side stick, snares, clap
    DRUM_HATS,       // closed, pedal and open hat
    DRUM_TOMS,
    DRUM_CYMBALS,    // crashes, rides, ride bell, china, splash
    DRUM_HAND,       // bongos, congas, timbales, claves, wood blocks
    DRUM_SHAKERS,    // tambourine, vibraslap, cabasa, maracas, guiro
    DRUM_BELLS,      // cowbell, agogo, whistles, cuica, triangle
};

struct DrumKey {
    int group = NO_DRUM_GROUP;  // NO_DRUM_GROUP for keys outside the kit
    int note = 0;               // the note the group's patch plays for this key
};

// The kit's key map; a key outside 27..87 has no group.
DrumKey drumKey(int key);
// "kick", "snares, claps and sticks", ...
const char* drumGroupName(int group);
// The kit's program for a group: the group number.
int drumProgram(int group);

// Which channel each used group plays on. Groups take the free channels in their own order
// (kick first). With fewer channels than groups, groups merge, the last first, each into
// the group it sounds nearest to: bells and whistles into the hand drums, shakers into the hats,
// hand drums into the toms, cymbals into the hats, toms into the snares, hats into the
// snares, snares into the kick (or into the first group keeping a channel, when none of those
// does). A merged group's keys are sent to its host's channel as
// they are, so its patch plays them.
struct DrumPlan {
    std::array<int, DRUM_GROUPS> channel{};  // -1 for a group not used
    std::array<int, DRUM_GROUPS> host{};     // the group whose patch plays it (itself unless merged)
    std::vector<std::string> merges;         // "hats share channel 12 with snares, claps and sticks"
};

// `used` marks the groups the song plays; `freeChannels` in the order they are taken.
DrumPlan planDrums(const std::array<bool, DRUM_GROUPS>& used, const std::vector<int>& freeChannels);

}  // namespace tallisk
