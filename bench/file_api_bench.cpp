// Cost of the served files: other programs and controllers poll template APIs
// and values through "/api" and "/io", each request crossing to the server's
// own dispatch thread and back, so an open, read and close of a small file
// must stay cheap, and the whole tree's document of a large instrument must
// stay affordable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IOServer.h"
#include "InlineRoot.h"
#include "core/TemplateAPIServer.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/platform/mounts.h"
#include "std/xtime.h"

namespace {

constexpr int kIOs = 10000;

// A root with both servers and `count` analog IOs, started, under a device
// root of its own.
class ServedRoot : public bench::InlineRoot {
 public:
  explicit ServedRoot(int count)
      : io_server(VTree(this).set("name", "io_server")),
        template_api_server(VTree(this).set("name", "template_api_server")) {
    char folder[] = "/tmp/qva-file-api-bench-XXXXXX";
    dir = ::mkdtemp(folder);
    device::set_root(dir);
    xtime::now(xtime::cached_ns);
    for (int i = 0; i < count; ++i)
      ios.push_back(std::make_unique<AnalogIO>(VTree(this).set("name", "v" + std::to_string(i))));
    install();
    init();
    for (int i = 0; i < count; ++i) ios[i]->value.set(i * 0.5);
    filesystem::write_file(device::path("/root/config/template/t.json"),
                           R"({"variables":{"a":"/v0"},"structure":{"a":"{a}"}})");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!io_server.isAttached() || !template_api_server.isAttached()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServedRoot() override {
    stop();
    uninstall();
    ios.clear();
    filesystem::clear_dir(dir);
    filesystem::remove(dir);
  }

  std::string dir;
  IOServer io_server;
  TemplateAPIServer template_api_server;
  std::vector<std::unique_ptr<AnalogIO>> ios;
};

void read_whole(const char* path, benchmark::State& state) {
  char buffer[65536];
  const int fd = mounts::open(path, O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  long bytes = 0;
  for (long n; (n = mounts::read(fd, buffer, sizeof(buffer))) > 0;) bytes += n;
  mounts::close(fd);
  benchmark::DoNotOptimize(bytes);
}

// Open, read to the end and close of a rendered template under "/api".
void BM_TemplateOpenReadClose(benchmark::State& state) {
  ServedRoot root(1);
  for (auto _ : state) read_whole("/api/t.json", state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TemplateOpenReadClose)->UseRealTime();

// The whole tree of 10,000 IOs, made at open.
void BM_TreeDocument(benchmark::State& state) {
  ServedRoot root(kIOs);
  for (auto _ : state) read_whole("/io/index.json", state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TreeDocument)->UseRealTime()->Unit(benchmark::kMillisecond);

// A value written through its file and read back by a new open.
void BM_ValueRoundTrip(benchmark::State& state) {
  ServedRoot root(kIOs);
  double value = 0;
  for (auto _ : state) {
    const std::string text = std::to_string(value += 1);
    mounts::write_file("/io/v5000/value.json", text);
    std::string back;
    mounts::read_file("/io/v5000/value.json", back);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
