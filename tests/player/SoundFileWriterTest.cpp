// SoundFileWriter: the kind of file follows the name, the formats' limits are told before
// anything is written, and a WAV too long for 32-bit sizes becomes RF64.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include "player/SoundFileWriter.h"

using namespace tallisk;

namespace {

TEST(SoundFileWriter, TheExtensionNamesTheType)
{
    struct Case {
        std::string path;
        bool known;
        SoundFileType type;
    };
    const Case cases[] = {
        {"song.wav", true, SoundFileType::Wav},   {"dir.v2/Song.FLAC", true, SoundFileType::Flac},
        {"a.ogg", true, SoundFileType::Ogg},      {"a.opus", true, SoundFileType::Opus},
        {"-", true, SoundFileType::Wav},          {"song.mp3", false, {}},
        {"dir.wav/song", false, {}},              {"song", false, {}},
    };
    for (const Case& c : cases) {
        SoundFileType type{};
        std::string error;
        EXPECT_EQ(soundFileTypeOf(c.path, type, error), c.known) << c.path;
        if (c.known)
            EXPECT_EQ(type, c.type) << c.path;
        else
            EXPECT_NE(error.find("known: .wav .flac .ogg .opus"), std::string::npos) << error;
    }
}

TEST(SoundFileWriter, FormatLimitsAreToldFirst)
{
    struct Case {
        SoundFileFormat format;
        uint32_t rate;
        bool bitsGiven;
        const char* message;  // empty: allowed
    };
    const Case cases[] = {
        {{SoundFileType::Wav, 24, false}, 96000, true, ""},
        {{SoundFileType::Flac, 16, true}, 44100, false, "--float is for WAV"},
        {{SoundFileType::Ogg, 24, false}, 44100, true, "--bits does not apply"},
        {{SoundFileType::Opus, 16, false}, 44100, false, "not 44100"},
        {{SoundFileType::Opus, 16, false}, 48000, false, ""},
        {{SoundFileType::Wav, 20, false}, 44100, true, "16 or 24"},
    };
    for (const Case& c : cases) {
        const std::string error = soundFileFormatError(c.format, c.rate, c.bitsGiven);
        if (*c.message == 0)
            EXPECT_EQ(error, "") << soundFileFormatName(c.format);
        else
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Announcing more frames than a WAV's sizes hold (a render of some 7 hours at 44100 Hz) gives
// an RF64 file, complete with what was written, without writing all of it.
TEST(SoundFileWriter, TooLongForWavBecomesRf64)
{
    const std::string path = testing::TempDir() + "long_" + std::to_string(getpid()) + ".wav";
    const uint64_t frames = (uint64_t(1) << 32) / 4;
    for (bool floatSamples : {false, true}) {
        SoundFileWriter writer;
        SoundFileFormat format;
        format.floatSamples = floatSamples;
        ASSERT_TRUE(writer.create(path, 44100, format, 1000, frames)) << writer.error();
        EXPECT_TRUE(writer.isRf64());
        std::vector<float> block(2000);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = float(i % 200) / 400.0f;
        ASSERT_TRUE(writer.write(block.data(), 1000)) << writer.error();
        ASSERT_TRUE(writer.finish()) << writer.error();

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(info.frames, 1000);
        std::vector<float> back(2000);
        EXPECT_EQ(sf_readf_float(file, back.data(), 1000), 1000);
        EXPECT_NEAR(back[399], block[399], 1.0 / 16384);
        sf_close(file);
    }
    std::remove(path.c_str());

    // A length WAV holds stays WAV.
    SoundFileWriter writer;
    ASSERT_TRUE(writer.create(path, 44100, {}, 1000, 1000));
    EXPECT_FALSE(writer.isRf64());
    writer.abandon();
    struct stat st{};
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

} // namespace
