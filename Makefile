# The two commands of the README. Both install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The device root of `make run`: a folder of the checkout, ignored by git.
RUN_ROOT ?= $(CURDIR)/run
CONFIG ?= config/system.xml

# ccache keeps its cache outside the checkout; relative paths let a fresh clone
# in another folder reuse it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps configure build test run tsan clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The browser and end-to-end tests each start a program and a browser: at
# -j $(JOBS) alone they have driven the load average past five times the
# cores, and the simulated instruments fell behind. No test starts while the
# load is above twice the cores.
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --test-load $$(( $(JOBS) * 2 ))

run: build
	@bash scripts/prepare-run-root.sh $(RUN_ROOT) $(BUILD_DIR)/qva $(BUILD_DIR)/web $(CONFIG)
	QVA_ROOT=$(RUN_ROOT) bash scripts/run-with-peers.sh $(RUN_ROOT) $(RUN_ROOT)/root/qva --dir $(CURDIR) $(CONFIG)

# Object-model and live-data tests under ThreadSanitizer.
tsan:
	@$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS="-DQVA_TSAN=ON -DQVA_BENCH=OFF"

clean:
	rm -rf $(BUILD_DIR) build-tsan
