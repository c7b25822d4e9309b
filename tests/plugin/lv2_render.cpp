// One note through the LV2 plugin in the tests' host, as raw interleaved floats, for the
// scripts that compare renders: the plugin restored from a state a host saved in a folder,
// or with a bank file chosen as a host chooses it.
//   lv2_render OUT FRAMES (--state DIR | --bank FILE)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <lilv/lilv.h>

#include "tests/plugin/PluginHost.h"

namespace {

constexpr double RATE = 44100;

int fail(const std::string& message)
{
    std::fprintf(stderr, "lv2_render: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return fail("usage: lv2_render OUT FRAMES (--state DIR | --bank FILE)");
    const std::string out = argv[1], how = argv[3], from = argv[4];
    const uint64_t frames = std::strtoull(argv[2], nullptr, 10);
    LilvHostWorld world;
    if (world.plugin == nullptr)
        return fail("LV2_PATH does not lead to the plugin");
    PluginHost host(world, RATE);
    if (!host.ok())
        return fail("the plugin did not start");
    if (how == "--state") {
        const std::string file = from + "/state.ttl";
        LilvState* state = lilv_state_new_from_file(world.world, &world.map, nullptr, file.c_str());
        if (state == nullptr)
            return fail("no state in " + file);
        lilv_state_restore(state, host.instance(), nullptr, nullptr, 0, host.features());
        lilv_state_free(state);
    } else if (how == "--bank") {
        host.setBank(from);
        host.render(1, 1, {});
        host.runWorker();
        host.render(1, 1, {});
        host.runWorker();
    } else {
        return fail("neither --state nor --bank: " + how);
    }
    host.restart();
    for (const std::string& line : host.log())
        std::fprintf(stderr, "%s", line.c_str());
    if (!host.log().empty())
        return fail("the plugin reported a problem");
    // A note of middle C from the first frame to the middle.
    const std::vector<TimedMidi> note = {{0, {0x90, 0x3c, 0x64}}, {frames / 2, {0x80, 0x3c, 0x00}}};
    const std::vector<float> sound = host.render(frames, 512, note);
    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr)
        return fail("cannot write " + out);
    const bool written = std::fwrite(sound.data(), sizeof(float), sound.size(), file) == sound.size();
    if (std::fclose(file) != 0 || !written)
        return fail("cannot write " + out);
    return 0;
}
