#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

// Files that must survive a crash of the process or the machine (the spool of what the backend
// has not taken, the watchers' memory), kept in folders beside the executable that only the
// owner may use. Nothing here follows a link: a link or anything but a plain file under a name
// is never read or written through.
namespace storage {

using vantrel::Error;
using vantrel::Expected;
using vantrel::Status;

// Creates the folder `path` (one level), usable by its owner only: 0700 on POSIX; on Windows the
// rights the folder above passes on (the installer sets them on the folders it makes). An
// existing folder is accepted when it is a folder, not a link to one.
Status CreatePrivateFolder(const std::filesystem::path& path);

// Puts `contents` under `path` so that a crash leaves either what was there or all of the new
// contents: they are written to a temporary name in the same folder (a name starting with '.'),
// flushed to the disk, and renamed into place; on POSIX the folder is flushed too. The file is
// its owner's only. Whatever had the name is replaced, never written through.
Status WriteDurably(const std::filesystem::path& path, std::string_view contents);

// The contents of `path` when it is a plain file (not a link, folder, device or pipe) of at most
// `maxBytes`.
Expected<std::string> ReadPlainFile(const std::filesystem::path& path, uint64_t maxBytes);

struct FolderEntry {
  std::string name;
  uint64_t bytes = 0;
  bool plain = false;  // a regular file, not a link
};
// What `folder` holds, in no defined order ("." and ".." left out).
Expected<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder);

// Gives the file `from` the name `to` in one step, replacing what had it, and makes the change
// durable.
Status RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the name `path` (a link itself, never what it points to). A missing name is no error.
Status RemoveFile(const std::filesystem::path& path);

}  // namespace storage
