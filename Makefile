# Set-up and everyday targets. `make run` and `make test` install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
DEBS := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
        nlohmann-json3-dev libtomlplusplus-dev clang libclang-rt-14-dev sox \
        librtaudio-dev librtmidi-dev jackd2 libjack-jackd2-dev libsoxr-dev libsndfile1-dev pulseaudio pulseaudio-utils \
        libasound2-plugins \
        libfltk1.3-dev libxi-dev libxinerama-dev libxcursor-dev libpulse-dev libasound2-dev fluid xvfb xdotool openbox \
        imagemagick x11-utils desktop-file-utils lintian \
        lv2-dev liblilv-dev sordi jalv dpf-source
# The plugins' designer window (OpenGL on X11) and its tests' screenshots and clicks.
PLUGIN_GUI_DEBS := libgl-dev libx11-dev libxext-dev libxcursor-dev libxrandr-dev xvfb xdotool openbox imagemagick
DEBS += $(PLUGIN_GUI_DEBS)
# The LV2 window's test host: jalv's GTK front end, with suil's module that embeds X11 windows in GTK 3.
LV2_UI_DEBS := jalv libsuil-0-0
DEBS += $(LV2_UI_DEBS)
# The Windows programs' cross compilers and Wine with the X libraries its window driver loads.
WINDOWS_DEBS := g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 \
        libxrandr2 libxrender1 libxcursor1 libxi6 libxinerama1 libxcomposite1
# Ardour, for the plugins' check in a real DAW.
ARDOUR_DEBS := ardour python3
# The General MIDI comparison against FluidSynth with FluidR3_GM, and the game music it plays.
GM_COMPARE_DEBS := fluidsynth fluid-soundfont-gm python3-numpy openttd-openmsx
GM_MIDI ?= /usr/share/games/openttd/baseset/openmsx
# Wine for 32-bit programs, from Debian's i386 architecture.
WINDOWS_TEST_DEBS := wine32:i386
# The web page: Emscripten for the module, Node.js to run it, chromium for the page's tests
# (driven by playwright-core from npm, which downloads no browser).
WEB_DEBS := emscripten nodejs chromium
WEB_BUILD ?= build-web
PLAYWRIGHT_CORE_VERSION := 1.66.1
# The offline recogniser that hears the sung words in the tests, and the pronunciation
# dictionary that `speak --words` and the lyric events of `build` read.
SPEECH_DEBS := pocketsphinx pocketsphinx-en-us
WIN64_BUILD ?= build-win64
WIN32_BUILD ?= build-win32
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_SECONDS ?= 30

.PHONY: ardour-check install-plugins deps speech-deps build run test test-sanitize fuzz fuzz-long soak clean song-report bench gm-compare windows test-windows web test-web compo test-compo

deps:
	@missing=$$(for p in $(DEBS); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

speech-deps:
	@$(MAKE) --no-print-directory deps DEBS="$(SPEECH_DEBS)"

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

# The window where there is a display; elsewhere the song rendered into quelvaneBank2.wav.
run: build
	@if [ -n "$$DISPLAY" ]; then \
	    $(BUILD)/app/tallisk; \
	else \
	    echo "No display (DISPLAY is not set): rendering the song into quelvaneBank2.wav instead."; \
	    $(BUILD)/tools/songtool render --tail 0 -o quelvaneBank2.wav; \
	fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Renders the embedded song and prints its loudness, true peak, DC offset and mix, with a
# spectrogram in $(BUILD)/song-report. ffmpeg is needed only here.
song-report: build
	@command -v ffmpeg >/dev/null || { $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends ffmpeg; }
	bench/song-report.sh $(BUILD) $(BUILD)/song-report

# Renders the embedded song and a generated dense one with songtool on 1 and 4 threads, with
# FluidSynth on 1 and 4 cores and with TiMidity++, and prints the real-time factors, their
# ratios, the voices, the peak memory, the cycles per voice-sample and songOpen's time.
# Microbenchmarks of the units: $(BUILD)/bench/unit_bench.
bench: build
	@command -v fluidsynth >/dev/null && command -v timidity >/dev/null && [ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ] || \
	    { $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q \
	    --no-install-recommends fluidsynth fluid-soundfont-gm timidity; }
	bench/song-bench.sh $(BUILD) $(BUILD)/bench-run

# Every MIDI file of GM_MIDI rendered by songtool and by FluidSynth with FluidR3_GM: the drum
# channel against the mix, the energy above 5 kHz and each family's release, beside FluidR3's,
# and a spectrogram of both per file in $(BUILD)/gm-compare.
gm-compare: build
	@$(MAKE) --no-print-directory deps DEBS="$(GM_COMPARE_DEBS)"
	/usr/bin/python3 bench/gm-compare.py $(BUILD) $(GM_MIDI) $(BUILD)/gm-compare

# tallisk.exe and songtool.exe for 64-bit (WIN64_BUILD) and 32-bit (WIN32_BUILD) Windows,
# cross-built with MinGW-w64 and linked statically; the song image comes from the native build.
windows: build
	@$(MAKE) --no-print-directory deps DEBS="$(WINDOWS_DEBS)"
	cmake -S . -B $(WIN64_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DSONG_TESTS=OFF -DSONG_BENCH=OFF -DSONG_HOST_BUILD=$(abspath $(BUILD))
	cmake --build $(WIN64_BUILD) -j$(JOBS)
	cmake -S . -B $(WIN32_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	    -DSONG_TESTS=OFF -DSONG_BENCH=OFF -DSONG_HOST_BUILD=$(abspath $(BUILD))
	cmake --build $(WIN32_BUILD) -j$(JOBS)
	@echo "Windows programs: $(WIN64_BUILD)/app/tallisk.exe $(WIN64_BUILD)/tools/songtool.exe (64-bit)," \
	    "$(WIN32_BUILD)/app/tallisk.exe $(WIN32_BUILD)/tools/songtool.exe (32-bit);" \
	    "plugins: $(WIN64_BUILD)/vst3/quelvane-synth.vst3 $(WIN64_BUILD)/clap/quelvane-synth.clap"

# The 64- and the 32-bit programs under Wine against the native build; adds the i386
# architecture to dpkg for the 32-bit Wine. WINE_TESTS_REQUIRED=1 turns a test that cannot
# run into a failure (CI), not a skip.
test-windows: windows
	@dpkg --print-foreign-architectures | grep -qx i386 || \
	    { $(SUDO) dpkg --add-architecture i386 && $(SUDO) apt-get update -q; }
	@$(MAKE) --no-print-directory deps DEBS="$(WINDOWS_TEST_DEBS)"
	ctest --test-dir $(WIN64_BUILD) --output-on-failure -j$(JOBS)
	ctest --test-dir $(WIN32_BUILD) --output-on-failure -j$(JOBS)

# The embedded song as one web page, $(WEB_BUILD)/SilverSky.html, with the WebAssembly module
# built from the same sources by Debian's Emscripten. Its JavaScript tools look for their
# modules where Debian installs them, which a Node.js from elsewhere does not search.
web: build
	@$(MAKE) --no-print-directory deps DEBS="$(WEB_DEBS)"
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j$(JOBS) --target songweb reverb_underflow
	$(BUILD)/tools/songtool pack --web $(BUILD)/data/SilverSky.song --title "Under a Silver Sky" -o $(WEB_BUILD)/SilverSky.html
	@echo "The song's page: $(WEB_BUILD)/SilverSky.html, $$(stat -c %s $(WEB_BUILD)/SilverSky.html) bytes" \
	    "(the module $$(stat -c %s $(WEB_BUILD)/web/songweb.wasm) bytes, gzipped $$(stat -c %s $(WEB_BUILD)/web/songweb.wasm.gz))"

# The page's module under Node.js against the native renders, and the page in chromium.
# WEB_TESTS_REQUIRED=1 turns a test that cannot run into a failure (CI), not a skip.
test-web: web
	@command -v npm >/dev/null || $(MAKE) --no-print-directory deps DEBS=npm
	@[ -d $(WEB_BUILD)/node_modules/playwright-core ] || \
	    npm install --no-audit --no-fund --prefix $(WEB_BUILD) playwright-core@$(PLAYWRIGHT_CORE_VERSION)
	ctest --test-dir $(BUILD) --output-on-failure -R '^(web_page_|reverb_underflow)'

# The instrument's LV2 and VST3 bundles and its CLAP file, copied into this user's plugin
# folders, where every host looks.
install-plugins: build
	mkdir -p ~/.lv2 ~/.vst3 ~/.clap
	rm -rf ~/.lv2/quelvane-synth.lv2 ~/.vst3/quelvane-synth.vst3
	cp -r $(BUILD)/lv2/quelvane-synth.lv2 ~/.lv2/
	cp -r $(BUILD)/vst3/quelvane-synth.vst3 ~/.vst3/
	cp $(BUILD)/clap/quelvane-synth.clap ~/.clap/

# Ardour 7, headless: the instrument as LV2 and as VST3 on MIDI tracks of a session that is
# saved and opened again, and the song played into the LV2 and exported.
ardour-check: build
	@$(MAKE) --no-print-directory deps DEBS="$(ARDOUR_DEBS)"
	tests/plugin/ardour_session.sh $(BUILD) $(BUILD)/ardour-check

# The song as a Windows program of at most 32 KiB (songtool pack --compo): the compo build in
# COMPO_BUILD beside the native one, then its tests under Wine.
COMPO_BUILD ?= build-compo
compo: build
	@$(MAKE) --no-print-directory deps DEBS="$(WINDOWS_DEBS)"
	cmake -S compo -B $(COMPO_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-i686.cmake \
	    -DSONG_HOST_BUILD=$(abspath $(BUILD))
	cmake --build $(COMPO_BUILD) -j$(JOBS)

test-compo: compo
	@dpkg --print-foreign-architectures | grep -qx i386 || \
	    { $(SUDO) dpkg --add-architecture i386 && $(SUDO) apt-get update -q; }
	@$(MAKE) --no-print-directory deps DEBS="$(WINDOWS_TEST_DEBS)"
	ctest --test-dir $(COMPO_BUILD) --output-on-failure -j$(JOBS)

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, but for the tests labelled
# timing: whether live sound keeps up with a real server is the plain suite's to tell.
test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSONG_SANITIZE=ON
	cmake --build build-sanitize -j$(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j$(JOBS) --label-exclude timing

# Bounded fuzzing with a fixed seed: the image, MIDI, bank, packed song and speech text readers, and the
# synthesizer fed arbitrary patches, globals and MIDI. New inputs go to scratch folders.
# `make fuzz-long` runs each target for an hour.
FUZZ_TARGETS := fuzz_song_loader fuzz_midi_reader fuzz_patch_bank fuzz_song_payload fuzz_synth fuzz_speech_text
# Per target: its seed folder under tests/fuzz, then its options. The bank reader's stack
# once overflowed on a 36 KB key, so its inputs may be far larger than that.
FUZZ_ARGS_fuzz_song_loader := corpus -max_len=65536
FUZZ_ARGS_fuzz_midi_reader := corpus-midi -max_len=65536
FUZZ_ARGS_fuzz_patch_bank := corpus-bank -max_len=262144 -dict=tests/fuzz/toml.dict
FUZZ_ARGS_fuzz_song_payload := corpus-payload -max_len=65536
FUZZ_ARGS_fuzz_synth := corpus-synth -max_len=4096
FUZZ_ARGS_fuzz_speech_text := corpus-speech -max_len=16384

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONG_FUZZ=ON -DSONG_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS) --target $(FUZZ_TARGETS)
	@$(MAKE) --no-print-directory -j$(JOBS) $(addprefix fuzz-run-,$(FUZZ_TARGETS))

# One target, as many at once as there are jobs: its output goes to build-fuzz/TARGET.log,
# shown where it fails.
fuzz-run-%:
	@rm -rf build-fuzz/new-$* && mkdir -p build-fuzz/new-$*
	@build-fuzz/tests/fuzz/$* -seed=1 -max_total_time=$(FUZZ_SECONDS) $(wordlist 2,99,$(FUZZ_ARGS_$*)) \
	    build-fuzz/new-$* tests/fuzz/$(firstword $(FUZZ_ARGS_$*)) >build-fuzz/$*.log 2>&1 || \
	    { tail -n 60 build-fuzz/$*.log; echo "$*: FAILED (all its output: build-fuzz/$*.log)"; exit 1; }
	@echo "$*: $$(grep -m 1 '^Done' build-fuzz/$*.log)"

fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=3600

# An hour of the embedded song through the virtual device in real time, the player closed and
# opened again at each end, with memory and CPU time sampled every pass; fails on growth.
# CI runs two minutes at eight times real time (about five passes), where a few passes give
# CPU time less room to settle: there the limit on its growth is looser.
SOAK_SECONDS ?= 3600
SOAK_SPEED ?= 1
SOAK_CPU_LIMIT ?= 1.5

soak: build
	$(BUILD)/bench/song_soak $(SOAK_SECONDS) $(SOAK_SPEED) $(SOAK_CPU_LIMIT)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-lanes build-tsan $(WIN64_BUILD) $(WIN32_BUILD) $(WEB_BUILD) $(COMPO_BUILD)
