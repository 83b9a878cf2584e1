// One frame of the local display, offscreen on the packaged software
// renderer: a page of 200 labelled rows laid out, converted into triangles
// and drawn at 800 x 480.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/Root.h"
#include "devices/Device.h"
#include "formats/FormatXML.h"
#include "graphics/NKComponent.h"
#include "graphics/OpenGL.h"
#include "graphics/ScreenDriver.h"
#include "graphics/ScreenGUI.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

class RowsPage : public Device {
 public:
  using Device::Device;
  void renderScreen(ScreenGUI& gui) override {
    for (int row = 0; row < 200; ++row) {
      gui.rowDynamic(2, 20);
      gui.label("Channel " + std::to_string(row));
      // Every row formats its own number, from 0.000 nA in row 0 to 24.875 nA in row 199, so the
      // value texts differ from row to row.
      gui.label("%.3f nA", row * 0.125);
    }
  }
};

void BM_DisplayFrame200Rows(benchmark::State& state) {
  // Cleared before the driver is created, so that no X display named in the environment can be
  // picked up.
  unsetenv("DISPLAY");
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/qva-display-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Kept because the device root is shared by the whole process; it is put back before the
  // temporary folder is deleted.
  const std::string previous = device::root();
  device::set_root(folder);
  filesystem::create_dir(device::path("/root/web"));
  filesystem::copy_file("/usr/share/fonts/truetype/inconsolata/Inconsolata.otf",
                        device::path("/root/web/Inconsolata-Regular.ttf"), 16u << 20);
  {
    FormatXML format("<root name=\"root\"/>");
    std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    // The nodes are declared after the root that parents them, so they are destroyed in reverse
    // order, children first and the root last.
    ScreenDriver driver(VTree(root.get()).set("name", "driver").set("width/value", "800").set("height/value", "480"));
    OpenGL gl(VTree(root.get()).set("name", "opengl"));
    NKComponent nk(VTree(&gl).set("name", "nk"));
    RowsPage page(VTree(root.get()).set("name", "device"));
    driver.init();
    gl.init();
    page.init();
    if (!driver.createContext() || !driver.createWindow()) {
      // The error paths here do not return: they fall through to the teardown below, which
      // therefore also runs after a partial setup.
      state.SkipWithError("no window");
    } else {
      gl.init(driver.window());
      if (!gl.hasContext() || !nk.initGL()) {
        state.SkipWithError("no GL");
      } else {
        for (auto _ : state) {
          nk.render(0.016);
          // The frame is done when the renderer is.
          glFinish();
        }
      }
    }
    // Teardown runs against the order of setup: GL resources can only be freed while their context
    // exists, and the context goes before the driver that supplied its window.
    nk.release();
    gl.destroy();
    driver.destroy();
  }
  device::set_root(previous);
  filesystem::clear_dir(folder);
  filesystem::remove(folder);
}

}  // namespace

BENCHMARK(BM_DisplayFrame200Rows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
