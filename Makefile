# The two commands a new machine needs: `make test` and `make run`. Everything else builds on them.
JOBS       ?= $(shell nproc)
BUILD      ?= build
FUZZ_SECONDS ?= 30
CCACHE     := $(shell command -v ccache 2>/dev/null)
LAUNCHER   := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: test configure-test build-test bench fuzz run fonts snapshots clean tsan

# Each target installs the Debian packages of the groups it needs (scripts/install-deps): `run`
# only what building and running the desktop program takes, the others what they add to it.
configure-test:
	@scripts/install-deps run test
	@cmake -S . -B $(BUILD)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON -DKELVANE_WERROR=ON -DKELVANE_TEST_SEAM=ON $(LAUNCHER) >/dev/null

build-test: configure-test
	@cmake --build $(BUILD)/test -j $(JOBS)

test: build-test
	@cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)

# The tests of the broker and of the desktop under ThreadSanitizer: the broker's intake, channels,
# deadline keeper and runner threads, and the desktop's own (the sync threads, the reporter
# thread, the Windows Hello stand-in's, the sign-in watcher and the bar) beside its event loop.
# Builds only those test programs and what they link. No report is suppressed.
tsan:
	@scripts/install-deps run test
	@cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVANE_TSAN=ON -DKELVANE_WERROR=ON -DKELVANE_TEST_SEAM=ON $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)/tsan -j $(JOBS) --target \
	  $$(ninja -C $(BUILD)/tsan -t targets all | sed -n 's/^\(kelvane-\(broker\|desktop\)-[a-z_0-9]*_test\): .*/\1/p' | sort -u)
	@cd $(BUILD)/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest -L 'broker|desktop' --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps run test bench
	@cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_BENCH=ON -DKELVANE_WERROR=ON $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)/bench -j $(JOBS)
	@for b in $$(find $(BUILD)/bench -maxdepth 3 -type f -executable -name '*-*_bench' | sort); do \
	  echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

fuzz:
	@scripts/install-deps run fuzz
	@cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_FUZZ=ON -DKELVANE_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS)
	@for f in $$(find $(BUILD)/fuzz -maxdepth 3 -type f -executable -name '*-*_fuzz' | sort); do \
	  name=$$(basename $$f); corpus=$(BUILD)/fuzz/corpus/$$name; mkdir -p $$corpus; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 $$corpus >$(BUILD)/fuzz/$$name.log 2>&1 \
	    || { tail -n 40 $(BUILD)/fuzz/$$name.log; exit 1; }; \
	  tail -n 1 $(BUILD)/fuzz/$$name.log; done

# Pictures of every named screen state and sign-in bar state, light and dark, at scales 4 and 8,
# and of the scripted tour through every screen at scales 4, 5, 6 and 8, for a person to look
# at: $(BUILD)/snapshots/index.html.
snapshots: configure-test
	@cmake --build $(BUILD)/test --target kelvane-snapshots -j $(JOBS)
	@$(BUILD)/test/tools/snapshots/kelvane-snapshots --out $(BUILD)/snapshots

run:
	@scripts/install-deps run
	@cmake -S . -B $(BUILD)/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TESTS=OFF -DKELVANE_WERROR=ON $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)/run -j $(JOBS) --target kelvane-desktop-program kelvane-screenshot
	@exec scripts/run-desktop $(BUILD)/run/kelvane-desktop/kelvane $(BUILD)/run/tools/kelvane-screenshot $(BUILD)/run/screen.png

# Regenerates the built-in font table from Debian's Liberation fonts (needs FreeType); the table,
# its manifest and the fonts' licence are committed, so the ordinary build never runs this.
FONT_DATA := kelvane-raster/data
fonts:
	@scripts/install-deps run fonts
	@cmake -S . -B $(BUILD)/fonts -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_TESTS=OFF -DKELVANE_FONTGEN=ON -DKELVANE_WERROR=ON $(LAUNCHER) >/dev/null
	@cmake --build $(BUILD)/fonts --target fontgen -j $(JOBS)
	@$(BUILD)/fonts/tools/fontgen/fontgen --fonts /usr/share/fonts/truetype/liberation2 \
	  --out $(FONT_DATA)/font-table.bin --manifest $(FONT_DATA)/font-manifest.txt \
	  --package-version "$$(dpkg-query -W -f='$${Version}' fonts-liberation2)"
	@cp /usr/share/doc/fonts-liberation2/copyright $(FONT_DATA)/LICENSE-fonts.txt

clean:
	rm -rf $(BUILD)
