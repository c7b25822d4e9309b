// What the live synthesizer plays with: a bank's patch map, global settings and speech texts,
// held as a song image without events so that they take the same form as in a compiled song.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compiler/PatchBank.h"
#include "player/SongImage.h"

namespace tallisk {

struct LiveBank {
    std::string name;
    std::vector<uint8_t> image;
    SongImage song;  // points into image
    // The bank whose speech texts are used when they are the same as this one's, so that the
    // synthesizer's speech reader keeps its place across a reload; null: this bank's own.
    std::shared_ptr<const LiveBank> textOwner;

    LiveBank() = default;
    LiveBank(const LiveBank&) = delete;
    LiveBank& operator=(const LiveBank&) = delete;

    const char* const* texts() const { return textOwner != nullptr ? textOwner->texts() : song.speechTexts; }
    // Whether the two banks hold the same speech texts.
    bool sameTexts(const LiveBank& other) const;
};

// The bank played when none is named.
std::shared_ptr<LiveBank> defaultLiveBank();
// A bank file read and checked; null with `error` = "FILE:LINE: ..." when it is refused.
std::shared_ptr<LiveBank> readLiveBank(const std::string& path, std::string& error);
std::shared_ptr<LiveBank> liveBankOf(const PatchBank& bank, const std::string& name, std::string& error);

}  // namespace tallisk
