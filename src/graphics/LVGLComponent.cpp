/*
 * Runs LVGL inside a component: sets up its display, pointer and file drive, counts its time and
 * calls its timers. Initialization connects tick(), adds the routine and posts start(), so LVGL is
 * set up in handleRoutine() under mutex_, where screen updates and timers run too. LVGL's plain
 * callbacks find the component through one global pointer. The flag started_ holds back ticks and
 * timers before start() and after stop0().
 */
#include "graphics/LVGLComponent.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <string>

#include "core/member.h"
#include "std/device.h"
#include "std/logging.h"

namespace {

const char* const kLvglDetail = "LVGL manager, controls LVGL display and touch.";

// The layer's plain callbacks reach the component through these.
lv_disp_drv_t lvgl_disp_driver;
lv_indev_drv_t lvgl_indev_driver;
lv_fs_drv_t lvgl_fs_driver;
// Null while no component exists: a flush is then only reported as done, and a read leaves its
// data alone.
std::atomic<LVGLComponent*> lvgl_instance{nullptr};

VTree lvgl_component_tree(const VTree& tree) {
  VTree copy(tree);
  copy.set("detail", kLvglDetail);
  return copy;
}

void lvgl_flush_cb(lv_disp_drv_t* driver, const lv_area_t* area, lv_color_t* pixels) {
  // LVGL waits for the ready call before it reuses the buffer, so the case without a component has
  // to make it too.
  if (LVGLComponent* component = lvgl_instance.load())
    component->flush(area, pixels);
  else
    lv_disp_flush_ready(driver);
}

void lvgl_read_cb(lv_indev_drv_t*, lv_indev_data_t* data) {
  if (LVGLComponent* component = lvgl_instance.load()) component->readInput(data);
}

// Drive "A": the device root. Refuses what would leave it.
void* lvgl_fs_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) {
  // LVGL removes the drive letter, so "A:img/a.bin" arrives as "img/a.bin" and becomes
  // "/img/a.bin".
  const std::string device_path = std::string("/") + path;
  // The confinement rule resolves ".." inside the root; a path that names
  // one is refused outright, as nothing of the display needs it.
  for (std::size_t start = 0; start <= device_path.size();) {
    // Takes one segment between slashes per round: "/a/../b" gives "", "a" and then "..", which is
    // refused. A name such as "a..b" passes, as only a whole segment counts.
    std::size_t end = device_path.find('/', start);
    if (end == std::string::npos) end = device_path.size();
    if (device_path.compare(start, end - start, "..") == 0) {
      LOG("Error: the path ", device_path, " of drive A leaves the device root");
      return nullptr;
    }
    start = end + 1;
  }
  const std::string host = device::confined(device_path);
  if (host.empty()) return nullptr;
  // "rb" and "rb+" need an existing file and keep its content; "wb" creates the file or empties
  // it.
  const char* flags = "rb";
  if ((mode & LV_FS_MODE_WR) && (mode & LV_FS_MODE_RD))
    flags = "rb+";
  else if (mode & LV_FS_MODE_WR)
    flags = "wb";
  std::FILE* file = std::fopen(host.c_str(), flags);
  if (file) std::rewind(file);
  return file;
}

lv_fs_res_t lvgl_fs_close(lv_fs_drv_t*, void* file) {
  return std::fclose(static_cast<std::FILE*>(file)) == 0 ? LV_FS_RES_OK : LV_FS_RES_TOUT;
}

lv_fs_res_t lvgl_fs_read(lv_fs_drv_t*, void* file, void* buf, uint32_t btr, uint32_t* br) {
  *br = static_cast<uint32_t>(std::fread(buf, 1, btr, static_cast<std::FILE*>(file)));
  // The end of the file shows in the count, which is then smaller than btr, not in the result
  // code.
  return LV_FS_RES_OK;
}

lv_fs_res_t lvgl_fs_write(lv_fs_drv_t*, void* file, const void* buf, uint32_t btw, uint32_t* bw) {
  *bw = static_cast<uint32_t>(std::fwrite(buf, 1, btw, static_cast<std::FILE*>(file)));
  return LV_FS_RES_OK;
}

lv_fs_res_t lvgl_fs_seek(lv_fs_drv_t*, void* file, uint32_t pos, lv_fs_whence_t whence) {
  const int origin = whence == LV_FS_SEEK_CUR ? SEEK_CUR : whence == LV_FS_SEEK_END ? SEEK_END : SEEK_SET;
  std::fseek(static_cast<std::FILE*>(file), static_cast<long>(pos), origin);
  return LV_FS_RES_OK;
}

lv_fs_res_t lvgl_fs_tell(lv_fs_drv_t*, void* file, uint32_t* pos) {
  *pos = static_cast<uint32_t>(std::ftell(static_cast<std::FILE*>(file)));
  return LV_FS_RES_OK;
}

}  // namespace

struct LVGLComponent::WorkQueue {
  boost::asio::io_context io;
};

LVGLComponent::LVGLComponent(const VTree& tree)
    : Component(lvgl_component_tree(tree)),
      width(member::tree(this, "width", "Width", "Width of the display.").set("value", "1024")),
      height(member::tree(this, "height", "Height", "Height of the display.").set("value", "600")),
      work_(std::make_unique<WorkQueue>()),
      lastTick_(Clock::now()) {
  lvgl_instance.store(this);
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

LVGLComponent::~LVGLComponent() {
  LVGLComponent* self = this;
  // Clears the pointer only if it still names this object; a component built later has replaced it
  // and stays reachable.
  lvgl_instance.compare_exchange_strong(self, nullptr);
}

LVGLComponent* LVGLComponent::instance() { return lvgl_instance.load(); }

void LVGLComponent::onInitialized() {
  // A repeated event would otherwise connect tick() and add the routine a second time.
  if (wired_) return;
  wired_ = true;
  get(EVENT_COMPONENT_EVALUATE).connect([this] { tick(); });
  addRoutine(kRoutinePeriod, [this] { handleRoutine(); }, kRoutinePriority);
  post([this] { start(); });
}

// The function does not run here but in a later handleRoutine(), with mutex_ held. It must not
// lock that mutex itself, since std::mutex is not recursive.
void LVGLComponent::post(std::function<void()> function) { boost::asio::post(work_->io, std::move(function)); }

void LVGLComponent::tick(Clock::time_point now) {
  if (!started_.load()) {
    // Moves the starting point along, so the wait before the start is not counted as LVGL time.
    lastTick_ = now;
    return;
  }
  // The fraction of a millisecond stays counted for the next tick: ticks of
  // about a millisecond would otherwise lose most of their time.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_);
  if (elapsed.count() <= 0) return;
  lv_tick_inc(static_cast<uint32_t>(elapsed.count()));
  // After 2.7 ms LVGL is told 2 and lastTick_ moves by 2 ms, which leaves 0.7 ms for the next
  // call.
  lastTick_ += elapsed;
}

void LVGLComponent::handleRoutine() {
  std::lock_guard<std::mutex> lock(mutex_);
  work_->io.poll();
  // poll() leaves the context stopped once it runs out of work, and a stopped context runs nothing
  // more until restart().
  work_->io.restart();
  if (!started_.load()) return;
  // Bound fields go first, so that what their callbacks change can be drawn by the timers of the
  // same pass.
  screen.update();
  lv_timer_handler();
}

void LVGLComponent::start() {
  // The exchange tests and sets in one step, so a second call while started does nothing.
  if (started_.exchange(true)) return;
  lv_init();
  initDisplay();
  initInput();
  initFileSystem();
  // A back end whose screen could not be made leaves the layer without a
  // display: its timers run, nothing is built or drawn.
  if (display_) buildScreen();
}

void LVGLComponent::initDisplay() {
  const int w = width.value.get(), h = height.value.get();
  frameBuffer.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), lv_color_t{{0, 0, 0, 0}});
  // One buffer for the whole frame, 1024 x 600 = 614400 pixels with the default size. LVGL keeps
  // the pointer, so frameBuffer must not be resized while the display is in use.
  lv_disp_draw_buf_init(&drawBuffer, frameBuffer.data(), nullptr, static_cast<uint32_t>(frameBuffer.size()));
  lv_disp_drv_init(&lvgl_disp_driver);
  lvgl_disp_driver.draw_buf = &drawBuffer;
  lvgl_disp_driver.hor_res = static_cast<lv_coord_t>(w);
  lvgl_disp_driver.ver_res = static_cast<lv_coord_t>(h);
  lvgl_disp_driver.flush_cb = lvgl_flush_cb;
  // LVGL keeps a pointer to the driver, not a copy, which is why the driver lives at file scope
  // and is filled in before this call.
  display_ = lv_disp_drv_register(&lvgl_disp_driver);
  lv_theme_t* theme = lv_theme_default_init(display_, lv_color_hex(0x2D72D2), lv_color_hex(0xCD4246), false,
                                            &lv_font_montserrat_14);
  lv_disp_set_theme(display_, theme);
}

void LVGLComponent::initInput() {
  lv_indev_drv_init(&lvgl_indev_driver);
  lvgl_indev_driver.type = LV_INDEV_TYPE_POINTER;
  lvgl_indev_driver.read_cb = lvgl_read_cb;
  pointer_ = lv_indev_drv_register(&lvgl_indev_driver);
}

void LVGLComponent::initFileSystem() {
  lv_fs_drv_init(&lvgl_fs_driver);
  lvgl_fs_driver.letter = 'A';
  lvgl_fs_driver.cache_size = 1024;
  lvgl_fs_driver.open_cb = lvgl_fs_open;
  lvgl_fs_driver.close_cb = lvgl_fs_close;
  lvgl_fs_driver.read_cb = lvgl_fs_read;
  lvgl_fs_driver.write_cb = lvgl_fs_write;
  lvgl_fs_driver.seek_cb = lvgl_fs_seek;
  lvgl_fs_driver.tell_cb = lvgl_fs_tell;
  lv_fs_drv_register(&lvgl_fs_driver);
}

void LVGLComponent::renderLVO(LVO&) {}

void LVGLComponent::buildScreen() {
  // The group is made once and kept for later builds. It becomes the default before any widget
  // exists, because widgets join the default group when they are created.
  if (!group) {
    group = lv_group_create();
    lv_group_set_default(group);
  }
  // On an empty wrapper this creates the screen itself; on a filled one it would add a child.
  screen.object();
  screen.size(static_cast<lv_coord_t>(width.value.get()), static_cast<lv_coord_t>(height.value.get()))
      .bgColor(lv_color_hex(0xE5E8EB))
      .noScroll();
  renderLVO(screen);
  keyboard.renderKeyboardLVO(screen);
  screen.loadScreen();
}

void LVGLComponent::stop0() {
  Component::stop0();
  started_.store(false);
}

void LVGLComponent::stop3() {
  Component::stop3();
  // Waits for a running handleRoutine(), which may be using the screen.
  std::lock_guard<std::mutex> lock(mutex_);
  screen.destroy();
}
