# The front door: `make` builds the program, `make test` builds and runs
# every test, `make install` installs it, `make dist` packs every download
# (make deb, rpm, static-tarball and windows-zip each pack one). Each build
# directory is configured from its preset in CMakePresets.json (default,
# asan, fuzz, bench, static, windows); the variables below only move it.
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD ?= build-win
STATIC_BUILD ?= build-static
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CLANG_FORMAT ?= clang-format
PREFIX ?= /usr/local
DESTDIR ?=
# What make install put where (DESTDIR included), for make uninstall. CMake's
# own install_manifest.txt is written again by make deb and the tests.
INSTALLED ?= $(BUILD)/installed-files.txt
# make dist's directory, and the version its files are named with: the one
# in update/version.h.
DIST ?= dist
VERSION := $(shell sed -n 's/.*kProgramVersion = "\([0-9.]*\)".*/\1/p' update/version.h)

# The Windows build is made when the mingw-w64 cross compiler is there; the
# Wine tests report themselves skipped without it or without Wine. Where
# both are installed, a Wine test that cannot run fails instead (CI sets
# TIRVEN_REQUIRE_WINE=1 on every machine).
HAVE_MINGW := $(shell command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 && echo yes)
HAVE_WINE := $(shell command -v wine >/dev/null 2>&1 && echo yes)
TIRVEN_REQUIRE_WINE ?= $(if $(and $(HAVE_MINGW),$(HAVE_WINE)),1,0)
export TIRVEN_REQUIRE_WINE
# The fuzzers need clang with libFuzzer.
HAVE_CLANG := $(shell command -v clang++ >/dev/null 2>&1 && echo yes)

.PHONY: all build build-tests test test-fast run-tests later-builds asan-test fuzz-test dist-test \
  demo install uninstall deb rpm static static-tarball windows windows-zip dist bench stress clean \
  format format-check

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) --preset default -B $(BUILD)

# The programs alone (tirven-update and tirven-update-sample): no test
# program, and no GoogleTest needed.
build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target tirven-update tirven-update-sample

# The program and every test program.
build-tests: $(BUILD)/CMakeCache.txt
	@grep -Eq '^TIRVEN_TESTS:BOOL=(ON|TRUE|YES|1)$$' $(BUILD)/CMakeCache.txt || \
	  $(CMAKE) --preset default -B $(BUILD) -DTIRVEN_TESTS=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Every test: the source format first, then unit, component, end-to-end
# (POSIX and, with mingw-w64 and Wine, Windows), reliability, install and
# package tests, then the downloads make dist packs, then the unit and
# component tests under the address and undefined-behaviour sanitizers, then
# short fuzzing runs. The sanitizers', the fuzzers' and the static build run
# beside the first ctest run, whose end-to-end tests mostly wait on a
# terminal.
test: format-check
	$(MAKE) build-tests
	$(MAKE) -j 2 run-tests later-builds
	$(MAKE) dist-test asan-test fuzz-test

test-fast: build-tests
	$(MAKE) run-tests

# build/'s ctest run, with nothing built first, but for the tests of make
# dist's downloads (label dist), which dist-test runs once the static build
# is there. The Wine tests' fixture brings the Windows build (the windows
# preset, in build-win) up to date first. Then every skipped test is listed
# with the reason it gave.
run-tests:
	@if [ -n "$(HAVE_WINE)" ] && [ ! -f "$${WINEPREFIX:-$$HOME/.wine}/system.reg" ]; then \
	  echo "Wine has no prefix yet: WineSetUp.FirstStartOfWine makes it (a minute or more) before the Wine tests."; fi
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE dist --output-junit ctest-results.xml; \
	  status=$$?; $(CURDIR)/tests/skipped_tests.sh ctest-results.xml; exit $$status

# The tests of make dist's downloads: their fixture runs make dist (into
# build/tests/install/dist), which builds whatever is not built yet.
dist-test:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L dist --output-junit ctest-dist-results.xml; \
	  status=$$?; $(CURDIR)/tests/skipped_tests.sh ctest-dist-results.xml; exit $$status

ASAN_CONFIGURE = $(CMAKE) --preset asan -B $(ASAN_BUILD)
ASAN_BUILD_TESTS = $(CMAKE) --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests
FUZZ_CONFIGURE = $(CMAKE) --preset fuzz -B $(FUZZ_BUILD)
FUZZ_BUILD_ALL = $(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	$(ASAN_CONFIGURE)

asan-test: $(ASAN_BUILD)/CMakeCache.txt
	$(ASAN_BUILD_TESTS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

$(FUZZ_BUILD)/CMakeCache.txt:
	$(FUZZ_CONFIGURE)

fuzz-test: $(if $(HAVE_CLANG),$(FUZZ_BUILD)/CMakeCache.txt)
ifeq ($(HAVE_CLANG),yes)
	$(FUZZ_BUILD_ALL)
	cd $(FUZZ_BUILD) && ctest --output-on-failure
else
	@echo "fuzz-test: no clang++ here, the fuzzers are not built"
endif

# make test's sanitizers', static and fuzzers' builds, which run beside the
# first ctest run: their output goes to build.log in their build directory
# and is shown if a build fails.
later-builds:
	@echo "Building $(ASAN_BUILD), $(STATIC_BUILD)$(if $(HAVE_CLANG), and $(FUZZ_BUILD)) beside the tests (output in build.log there)"
	@mkdir -p $(ASAN_BUILD) && { { [ -f $(ASAN_BUILD)/CMakeCache.txt ] || $(ASAN_CONFIGURE); } && \
	  $(ASAN_BUILD_TESTS); } > $(ASAN_BUILD)/build.log 2>&1 || { cat $(ASAN_BUILD)/build.log; exit 1; }
	@mkdir -p $(STATIC_BUILD) && { { [ -f $(STATIC_BUILD)/CMakeCache.txt ] || $(STATIC_CONFIGURE); } && \
	  $(STATIC_BUILD_ALL); } > $(STATIC_BUILD)/build.log 2>&1 || { cat $(STATIC_BUILD)/build.log; exit 1; }
ifeq ($(HAVE_CLANG),yes)
	@mkdir -p $(FUZZ_BUILD) && { { [ -f $(FUZZ_BUILD)/CMakeCache.txt ] || $(FUZZ_CONFIGURE); } && \
	  $(FUZZ_BUILD_ALL); } > $(FUZZ_BUILD)/build.log 2>&1 || { cat $(FUZZ_BUILD)/build.log; exit 1; }
endif

# The tests that take minutes: the long reliability cases and long fuzzing.
stress: build-tests $(if $(HAVE_CLANG),$(FUZZ_BUILD)/CMakeCache.txt)
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target reliability-stress
ifeq ($(HAVE_CLANG),yes)
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-long
endif

# The program on a fresh copy of the sample configuration; builds the program
# and the tool that writes the sample, nothing else.
demo: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target tirven-update tirven-update-sample
	examples/run_demo.sh $(BUILD)

# bin/tirven-update and bin/tirven-update-sample (stripped), their man pages
# in share/man/man1, README.md and LICENSE in share/doc/tirven-update, and
# the bash completion in share/bash-completion/completions (the list in
# cmake/packaging.cmake) under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)" --strip
	awk -v d="$(DESTDIR)" '{ print d $$0 }' $(BUILD)/install_manifest.txt | \
	  cat - $(if $(wildcard $(INSTALLED)),$(INSTALLED)) | sort -u > $(INSTALLED).new
	mv $(INSTALLED).new $(INSTALLED)

# Removes what make install put in place, and the documentation directory.
uninstall:
	@[ -f $(INSTALLED) ] || { echo "uninstall: $(INSTALLED) lists nothing installed"; exit 1; }
	xargs -d '\n' rm -fv < $(INSTALLED)
	grep '/doc/tirven-update/' $(INSTALLED) | xargs -d '\n' -r dirname | sort -u | \
	  xargs -d '\n' -r rmdir --ignore-fail-on-non-empty
	rm -f $(INSTALLED)

# The Debian package and the rpm, in $(BUILD): the same files, dependencies
# and description.
deb: build
	cd $(BUILD) && cpack -G DEB

rpm: build
	cd $(BUILD) && cpack -G RPM

STATIC_CONFIGURE = $(CMAKE) --preset static -B $(STATIC_BUILD)
STATIC_BUILD_ALL = $(CMAKE) --build $(STATIC_BUILD) -j $(JOBS) --target tirven-update tirven-update-sample

$(STATIC_BUILD)/CMakeCache.txt:
	$(STATIC_CONFIGURE)

# $(STATIC_BUILD)/tirven-update and tirven-update-sample with no shared
# library at all, for any x86-64 Linux.
static: $(STATIC_BUILD)/CMakeCache.txt
	$(STATIC_BUILD_ALL)

# $(STATIC_BUILD)/tirven-update-<version>-linux-x86_64-static.tar.gz: what
# make install puts in place, stripped, in one directory.
static-tarball: static
	cd $(STATIC_BUILD) && cpack -G TGZ

$(WIN_BUILD)/CMakeCache.txt:
	$(CMAKE) --preset windows -B $(WIN_BUILD)

windows: $(WIN_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(WIN_BUILD) -j $(JOBS) --target tirven-update tirven-update-sample

# $(WIN_BUILD)/tirven-update-<version>-windows-x86_64.zip: the stripped .exe,
# README-Windows.txt and LICENSE.
windows-zip: $(WIN_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(WIN_BUILD) -j $(JOBS) --target windows-zip

# Every download in $(DIST), with their SHA256SUMS.
DIST_FILES = $(BUILD)/tirven-update_$(VERSION)_$(shell dpkg --print-architecture 2>/dev/null || echo amd64).deb \
  $(BUILD)/tirven-update-$(VERSION)-1.x86_64.rpm \
  $(STATIC_BUILD)/tirven-update-$(VERSION)-linux-x86_64-static.tar.gz \
  $(WIN_BUILD)/tirven-update-$(VERSION)-windows-x86_64.zip
dist: deb rpm static-tarball windows-zip
	mkdir -p $(DIST)
	rm -f $(DIST)/tirven-update[-_]* $(DIST)/SHA256SUMS
	cp $(DIST_FILES) $(DIST)/
	cd $(DIST) && sha256sum $(notdir $(DIST_FILES)) > SHA256SUMS
	@echo "make dist: $(DIST)/ holds"; ls -l $(DIST)

$(BENCH_BUILD)/CMakeCache.txt:
	$(CMAKE) --preset bench -B $(BENCH_BUILD)

# The results go to bench/results, the scratch files into the build.
bench: $(BENCH_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS) --target run-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(STATIC_BUILD) $(DIST)

# The repository's .clang-format over every C++ source and header git knows.
format:
	$(CLANG_FORMAT) -i $$(git ls-files '*.cpp' '*.h')

format-check:
	$(CLANG_FORMAT) --dry-run -Werror $$(git ls-files '*.cpp' '*.h')
