#pragma once
// The one place where the program touches files and directories. Failures are
// logged ("Error: ...") and reported by a false or empty result; only the few
// functions noted below let the filesystem library's error reach the caller.
//
// Paths are host paths: fixed device paths go through `device::path` first
// (std/device.h). No function changes the process's current directory, so
// relative paths keep meaning the same thing on every thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace filesystem {

// Whole files.
bool read_file(const std::string& path, std::string& out);  // not openable: false, out untouched, no log
std::string read_file(const std::string& path);            // empty when unreadable
bool read_lines(const std::string& path, const std::function<void(const std::string& line)>& on_line);
// Reads a regular file (links followed) of at most max_bytes. Anything else
// (a FIFO, a device, a folder, a larger file) is refused without being read,
// so it can neither block nor fill the memory: false, with the reason in
// `error` ("not a regular file", "larger than <max_bytes> bytes" or the
// system's error text), nothing logged.
bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes, std::string& error);
// Creates or truncates the file and writes all of the text (short writes are
// continued); sync makes the data durable before returning.
bool write_file(const std::string& path, std::string_view text, bool sync = true);
// Appends to the file, which is never a link: a link there fails (logged)
// rather than sending the text elsewhere.
bool append_file(const std::string& path, std::string_view text, bool sync = true);
// For files the program keeps (stores, settings, uploads): writes a temporary
// file beside the path and renames it over the path, so that a crash or power
// loss leaves either the old or the new content, never a torn file.
// The temporary file is named path + ".tmp." + pid + "." + a number.
bool write_file_atomic(const std::string& path, std::string_view text, bool sync = true);
// Removes the temporary files that atomic writes into the folder left behind
// when their process was killed: only regular files named by that pattern
// whose process no longer runs (this process's own count as ended: a
// re-executed program keeps its pid). Call before this process writes there.
void remove_atomic_leftovers(const std::string& dir);
// Copies the file's bytes to a new or truncated file (a link there is not
// followed); more than max_bytes is an error and leaves no copy.
bool copy_file(const std::string& from, const std::string& to, std::size_t max_bytes);
bool create_file(const std::string& path);  // empty or truncated; always true
bool sync_file(const std::string& path);
std::uint32_t file_size(const std::string& path);
int line_count(const std::string& path);

// Paths and tests.
bool exists(const std::string& path);  // symbolic links followed
bool is_directory(const std::string& path);
bool is_subpath(const std::string& parent, const std::string& path);  // strictly below, both must exist
std::string parent_path(const std::string& path);
std::string filename(const std::string& path);
std::string extension(const std::string& path);
std::string modified_date(const std::string& path);  // "Sun, 06 Nov 1994 08:49:37 GMT"

// Directories.
bool create_dir(const std::string& path);  // with all missing parents; true when anything exists there
void read_dir(const std::string& dir, const std::function<void(const std::string& name)>& on_name);
std::vector<std::string> read_dir(const std::string& dir);
// Every entry below the directory that is not a directory, as a path relative
// to it ("index.html", "js/app.js"), depth first in listing order. The
// directory text must end with "/".
void read_dir_recursive(const std::string& dir, const std::function<void(const std::string& relative)>& on_file);
std::vector<std::string> read_dir_recursive(const std::string& dir);
// Removes everything inside the directory and keeps it. Throws the
// filesystem library's error when it cannot list or remove.
void clear_dir(const std::string& dir);
// A file or an empty directory; false (logged) when it stays, missing is fine.
bool remove(const std::string& path);
bool rename(const std::string& from, const std::string& to);
// A second name for the file (same file system); an existing `to` is an error.
bool hard_link(const std::string& from, const std::string& to);

// Program paths.
// Records the program text and the base directory (the directory, or its
// parent when it is not a directory); once, at start-up. Throws the
// filesystem library's error when the directory's status cannot be read.
void set_program(const std::string& program, const std::string& directory);
std::string program();
std::string base_dir();
std::string absolute(const std::string& path);   // against the base directory, lexically normal
std::string canonical(const std::string& path);  // against the base directory; empty on failure
std::string install_path();                      // the installed program file, "/root/qva" under the device root
std::string install_dir();                       // its folder, "/root" under the device root
std::string install_name();                      // "qva"

// Archives: tar, plain or gzip-compressed (ustar, GNU and POSIX forms, long
// names included), read entry by entry so that only small buffers are held.
// Extraction takes regular files and directories only; it refuses absolute
// names, ".." components, links and other entry types, and never writes
// through a link, each refusal and each entry that cannot be created logged
// ("Error: ...", naming the entry) and making the result false while the
// other entries still come out. Input that is not tar, a header whose
// checksum is wrong, or data cut short stop the extraction with false. The
// destination is made when the first entry needs it.
bool untar(const char* data, std::size_t size, const std::string& destination);
// Stops with an error once the decompressed content passes max_bytes.
bool untar_gz(const std::string& path, const std::string& destination,
              std::size_t max_bytes = static_cast<std::size_t>(-1));
bool untar_file(const std::string& path, const std::string& destination);

// For tests of a device that runs out of space or inodes: after n more files
// or folders made by extraction, create_dir, copy_file or hard_link, every
// further one fails with ENOSPC (counted across threads) until the limit is
// lifted with a negative n.
void limit_creates(int n);
// A gzip-compressed tar archive of the directory's entries, made by "tar".
bool compress_directory(const std::string& directory, const std::string& archive);

}  // namespace filesystem
