# Set-up and everyday targets. `make run` and `make test` install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
DEBS := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
        nlohmann-json3-dev libtomlplusplus-dev clang libclang-rt-14-dev sox \
        librtaudio-dev pulseaudio pulseaudio-utils libasound2-plugins \
        libfltk1.3-dev libxi-dev libxinerama-dev libxcursor-dev libpulse-dev libasound2-dev fluid xvfb xdotool openbox \
        imagemagick x11-utils desktop-file-utils lintian
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_SECONDS ?= 60

.PHONY: deps build run test test-sanitize fuzz clean song-report bench

deps:
	@missing=$$(for p in $(DEBS); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

# The window where there is a display; elsewhere the song rendered into quelvaneBank2.wav.
run: build
	@if [ -n "$$DISPLAY" ]; then \
	    $(BUILD)/app/tallisk; \
	else \
	    echo "No display (DISPLAY is not set): rendering the song into quelvaneBank2.wav instead."; \
	    $(BUILD)/tools/songtool render -o quelvaneBank2.wav; \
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

test-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSONG_SANITIZE=ON
	cmake --build build-sanitize -j$(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j$(JOBS)

# Bounded fuzzing of the four readers with a fixed seed; new inputs go to scratch folders.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONG_FUZZ=ON -DSONG_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzz_song_loader fuzz_midi_reader fuzz_patch_bank fuzz_song_payload
	rm -rf build-fuzz/corpus build-fuzz/corpus-midi build-fuzz/corpus-bank build-fuzz/corpus-payload
	mkdir -p build-fuzz/corpus build-fuzz/corpus-midi build-fuzz/corpus-bank build-fuzz/corpus-payload
	build-fuzz/tests/fuzz/fuzz_song_loader -seed=1 -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
	    build-fuzz/corpus tests/fuzz/corpus
	build-fuzz/tests/fuzz/fuzz_midi_reader -seed=1 -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
	    build-fuzz/corpus-midi tests/fuzz/corpus-midi
	build-fuzz/tests/fuzz/fuzz_patch_bank -seed=1 -max_total_time=$(FUZZ_SECONDS) -max_len=16384 \
	    build-fuzz/corpus-bank tests/fuzz/corpus-bank
	build-fuzz/tests/fuzz/fuzz_song_payload -seed=1 -max_total_time=$(FUZZ_SECONDS) -max_len=65536 \
	    build-fuzz/corpus-payload tests/fuzz/corpus-payload

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
