// File-system drivers by drive letter.

#include <algorithm>
#include <cstring>

#include "graphics/lv_private.h"

// Zeroing the struct leaves its callbacks null, and the wrappers below read a null callback as an
// operation the driver does not offer. Fields set before this call are lost, so fill them in
// afterwards.
void lv_fs_drv_init(lv_fs_drv_t* drv) {
  if (drv) std::memset(static_cast<void*>(drv), 0, sizeof(*drv));
}

// The list keeps the caller's pointer, so the driver struct must stay alive and in place for as
// long as it is registered.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
  if (!drv) return;
  auto& drivers = lv_private::state().fs_drivers;
  // A driver already holding the letter is dropped first, so a letter has one driver at most and
  // the latest registration wins.
  drivers.erase(std::remove_if(drivers.begin(), drivers.end(), [&](lv_fs_drv_t* d) { return d->letter == drv->letter; }),
                drivers.end());
  drivers.push_back(drv);
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
  for (lv_fs_drv_t* d : lv_private::state().fs_drivers)
    if (d->letter == letter) return d;
  return nullptr;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
  if (!file_p || !path) return LV_FS_RES_INV_PARAM;
  // Cleared before the checks, so that after a failed open the other calls find no driver and
  // return LV_FS_RES_INV_PARAM.
  file_p->file_d = nullptr;
  file_p->drv = nullptr;
  if (path[0] == '\0' || path[1] != ':') return LV_FS_RES_NOT_EX;
  lv_fs_drv_t* drv = lv_fs_get_drv(path[0]);
  if (!drv) return LV_FS_RES_NOT_EX;
  if (drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
  if (!drv->open_cb) return LV_FS_RES_NOT_IMP;
  // The driver gets the path without its prefix: for "S:/a.txt" the letter S picks the driver and
  // "/a.txt" is opened.
  void* file = drv->open_cb(drv, path + 2, mode);
  if (!file) return LV_FS_RES_UNKNOWN;
  file_p->file_d = file;
  file_p->drv = drv;
  return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
  if (!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
  if (!file_p->drv->close_cb) return LV_FS_RES_NOT_IMP;
  const lv_fs_res_t res = file_p->drv->close_cb(file_p->drv, file_p->file_d);
  // The handle is cleared even when the driver reports an error, so a second close does not reach
  // the driver.
  file_p->file_d = nullptr;
  file_p->drv = nullptr;
  return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
  if (br) *br = 0;
  if (!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
  if (!file_p->drv->read_cb) return LV_FS_RES_NOT_IMP;
  // The driver counts into a local, so it has somewhere to write even when the caller passes no
  // br.
  uint32_t read = 0;
  const lv_fs_res_t res = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &read);
  if (br) *br = read;
  return res;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
  if (bw) *bw = 0;
  if (!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
  if (!file_p->drv->write_cb) return LV_FS_RES_NOT_IMP;
  uint32_t written = 0;
  const lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &written);
  if (bw) *bw = written;
  return res;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
  if (!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
  if (!file_p->drv->seek_cb) return LV_FS_RES_NOT_IMP;
  return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
  if (!file_p || !file_p->drv) return LV_FS_RES_INV_PARAM;
  if (!file_p->drv->tell_cb) return LV_FS_RES_NOT_IMP;
  return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}
