#pragma once
// The scratch folder of one test process: everything a test makes outside a
// device root (peer folders, child outputs, a browser's profile, temporary
// files of the scripts it runs) goes below it, since TMPDIR points at it for
// the process and every program it starts. It is removed when the process
// ends its tests, its mounts first; the folder of a process that was killed
// (a time-out, a crash) is removed by the next test process that starts.

#include <string>
#include <vector>

namespace test {

// Made on first use; "<TMPDIR or /tmp>/qva-test-<pid>-XXXXXX".
const std::string& scratch_dir();

// The mount points at or below `dir`, deepest first.
std::vector<std::string> mounts_below(const std::string& dir);

// Unmounts every mount at or below `dir`, deepest first: a program killed
// while its file views were mounted leaves them behind, and a mount that no
// process serves any more stops the folder's removal.
void unmount_below(const std::string& dir);

// Unmounts what is below `dir` and removes it with everything in it.
void remove_tree(const std::string& dir);

}  // namespace test
