# Thin driver over CMake/Ninja. Three build trees:
#   build/native  development build, warnings as errors
#   build/asan    the same under AddressSanitizer and UBSan
#   build/arm     the device build: static armhf, run under qemu-user
JOBS   ?= $(shell nproc)
CMAKE  ?= cmake
B      := build
GEN    := -G Ninja -DKOVANIX_WERROR=ON

.PHONY: all deps native asan arm arm-all test test-native test-asan test-arm run install bench clean shell-vs-dash

all: native

deps:
	@sh scripts/deps.sh

$(B)/native/build.ninja:
	$(CMAKE) -S . -B $(B)/native $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
$(B)/asan/build.ninja:
	$(CMAKE) -S . -B $(B)/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DKOVANIX_SANITIZE=ON
$(B)/arm/build.ninja:
	$(CMAKE) -S . -B $(B)/arm $(GEN) -DCMAKE_BUILD_TYPE=MinSizeRel \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf.cmake

native: deps $(B)/native/build.ninja
	$(CMAKE) --build $(B)/native -j $(JOBS)
asan: deps $(B)/asan/build.ninja
	$(CMAKE) --build $(B)/asan -j $(JOBS)
# The device programs alone; test-arm builds the cross-built tests too.
arm: deps $(B)/arm/build.ninja
	$(CMAKE) --build $(B)/arm -j $(JOBS) --target device
arm-all: deps $(B)/arm/build.ninja
	$(CMAKE) --build $(B)/arm -j $(JOBS)

CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600
test-native: native
	cd $(B)/native && $(CTEST)
test-asan: asan
	cd $(B)/asan && $(CTEST)
test-arm: arm-all
	cd $(B)/arm && $(CTEST)

# All three configurations; fails when any of them fails.
test: deps
	@st=0; for t in test-native test-asan test-arm; do \
	    $(MAKE) --no-print-directory $$t || st=1; done; exit $$st

# The shell's case tables run against dash: a divergence shows as a failing
# case (cases where this shell knowingly differs are left out).
shell-vs-dash: native
	@st=0; for t in $(B)/native/tests/shell*_test; do \
	    SHELL_REFERENCE=/usr/bin/dash $$t --gtest_brief=1 || st=1; done; exit $$st

# Installs the device programs (static armhf, stripped) and their links
# into the root tree DESTDIR (default: a staging root under the build
# tree), and the build-host tool romstitch into HOST_PREFIX/bin.
DESTDIR ?= $(CURDIR)/$(B)/root
HOST_PREFIX ?= /usr/local
install: arm native
	DESTDIR=$(DESTDIR) $(CMAKE) --install $(B)/arm --prefix / --strip --component device
	env -u DESTDIR $(CMAKE) --install $(B)/native --prefix $(HOST_PREFIX) --strip --component host

run: native
	@sh scripts/run.sh $(CURDIR)/$(B)/native $(CURDIR)/$(B)/root

bench: native arm
	@sh bench/run.sh $(CURDIR)/$(B)/native $(CURDIR)/$(B)/arm

# Every fuzz target (clang, libFuzzer) for FUZZ_TIME seconds each, default
# 180; FUZZ="inflate tar" runs only those.
$(B)/fuzz/build.ninja:
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(B)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVANIX_FUZZ=ON
fuzz: deps $(B)/fuzz/build.ninja
	$(CMAKE) --build $(B)/fuzz -j $(JOBS) --target fuzzers
	@sh scripts/fuzz.sh $(CURDIR)/$(B)/fuzz $${FUZZ_TIME:-180} "$${FUZZ:-}"

clean:
	rm -rf $(B)
