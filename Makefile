# Set-up and everyday targets. `make run` and `make test` install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
DEBS := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev \
        nlohmann-json3-dev libtomlplusplus-dev clang libclang-rt-14-dev sox \
        librtaudio-dev pulseaudio pulseaudio-utils libasound2-plugins \
        libfltk1.3-dev libxi-dev libxinerama-dev libxcursor-dev libpulse-dev libasound2-dev fluid xvfb xdotool openbox \
        imagemagick x11-utils desktop-file-utils lintian
# The Windows programs' cross compilers and Wine with the X libraries its window driver loads.
WINDOWS_DEBS := g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 \
        libxrandr2 libxrender1 libxcursor1 libxi6 libxinerama1 libxcomposite1
# Wine for 32-bit programs, from Debian's i386 architecture.
WINDOWS_TEST_DEBS := wine32:i386
WIN64_BUILD ?= build-win64
WIN32_BUILD ?= build-win32
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_SECONDS ?= 60

.PHONY: deps build run test test-sanitize fuzz clean song-report bench windows test-windows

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

# Renders the embedded song three times and the same notes with FluidSynth, and prints the
# real-time factors, their ratio, songOpen's time and the peak memory. Microbenchmarks of
# the units: $(BUILD)/bench/unit_bench.
bench: build
	@command -v fluidsynth >/dev/null && [ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ] || { $(SUDO) apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends fluidsynth fluid-soundfont-gm; }
	bench/song-bench.sh $(BUILD) $(BUILD)/bench-run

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
	    "$(WIN32_BUILD)/app/tallisk.exe $(WIN32_BUILD)/tools/songtool.exe (32-bit)"

# The 64- and the 32-bit programs under Wine against the native build; adds the i386
# architecture to dpkg for the 32-bit Wine. WINE_TESTS_REQUIRED=1 turns a test that cannot
# run into a failure (CI), not a skip.
test-windows: windows
	@dpkg --print-foreign-architectures | grep -qx i386 || \
	    { $(SUDO) dpkg --add-architecture i386 && $(SUDO) apt-get update -q; }
	@$(MAKE) --no-print-directory deps DEBS="$(WINDOWS_TEST_DEBS)"
	ctest --test-dir $(WIN64_BUILD) --output-on-failure -j$(JOBS)
	ctest --test-dir $(WIN32_BUILD) --output-on-failure -j$(JOBS)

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
	rm -rf $(BUILD) build-sanitize build-fuzz $(WIN64_BUILD) $(WIN32_BUILD)
