#pragma once

#include <filesystem>
#include <string_view>

#include "common/expected.h"

namespace vantrel::platform {

// Puts `contents` in place of the file at `path` in one step: the bytes go to a new file in the
// same folder, are flushed to the disk, and that file then takes the old one's name. A reader
// sees the old file or the new one, never a part of either; when any step fails the old file
// is left as it was and the new one is removed. The new file keeps the old one's access rights
// (POSIX: its mode; Windows: those the folder passes on); a file made anew is readable by its
// owner only on POSIX.
Status ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace vantrel::platform
