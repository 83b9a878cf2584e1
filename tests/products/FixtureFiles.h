#pragma once
// What a calibration's Qnet exchanges leave in a test's device root: the
// descriptors the process keeps open on the fixture's files, and every file
// below the root with its content (to show that a refused path wrote
// nothing anywhere).

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "std/filesystem.h"
#include "support/DeviceRoot.h"

namespace test {

// Descriptors of this process open on a file below the folder.
inline int open_files_below(const std::string& folder) {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target).rfind(folder, 0) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// Every file and folder below the device root, with each file's content.
inline std::string list_root(const DeviceRoot& device) {
  std::string listing;
  for (const std::string& relative : filesystem::read_dir_recursive(device.dir() + "/"))
    listing += relative + "=" + filesystem::read_file(device.dir() + "/" + relative) + "\n";
  return listing + device.listOutside();
}

}  // namespace test
