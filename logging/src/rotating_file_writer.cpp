#include "logging/rotating_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace logging {
namespace {

namespace fs = std::filesystem;

// "2020-06-01T12-00-00.000": fixed width, so that the text is also a valid sort key.
constexpr size_t kStampLength = 23;

std::string Stamp(const Time& utc) {
  const Time::Fields f = utc.Civil();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}", f.year, f.month, f.day,
                     f.hour, f.minute, f.second, f.nanosecond / 1'000'000);
}

bool ParseNumber(std::string_view text, size_t pos, size_t length, int min, int max) {
  int value = 0;
  const char* begin = text.data() + pos;
  const char* end = begin + length;
  if (!std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::from_chars(begin, end, value);
  return value >= min && value <= max;
}

// Whether `text` is a stamp as written by Stamp.
bool IsStamp(std::string_view text) {
  if (text.size() != kStampLength) return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != '-' || text[16] != '-' ||
      text[19] != '.') {
    return false;
  }
  return ParseNumber(text, 0, 4, 0, 9999) && ParseNumber(text, 5, 2, 1, 12) &&
         ParseNumber(text, 8, 2, 1, 31) && ParseNumber(text, 11, 2, 0, 23) &&
         ParseNumber(text, 14, 2, 0, 59) && ParseNumber(text, 17, 2, 0, 60) &&
         ParseNumber(text, 20, 3, 0, 999);
}

std::FILE* OpenFile(const fs::path& path, bool truncate) {
#ifdef _WIN32
  return _wfopen(path.c_str(), truncate ? L"wb" : L"ab");
#else
  return std::fopen(path.c_str(), truncate ? "wb" : "ab");
#endif
}

std::string ErrnoText() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message();
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(fs::path file, Clock& clock, uint64_t max_bytes,
                                       int max_backups)
    : file_(std::move(file)), clock_(clock), max_bytes_(max_bytes), max_backups_(max_backups) {}

RotatingFileWriter::~RotatingFileWriter() {
  {
    std::lock_guard lock(cleanup_mutex_);
    stopping_ = true;
  }
  cleanup_changed_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
  Close();
}

std::optional<std::string> RotatingFileWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const uint64_t length = bytes.size();
  if (length > max_bytes_) {
    return fmt::format("write length {} exceeds maximum file size {}", length, max_bytes_);
  }
  if (out_ == nullptr) {
    if (auto error = OpenExistingOrNew(length)) return error;
  }
  if (size_ + length > max_bytes_) {
    if (auto error = Rotate()) return error;
  }
  errno = 0;
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), out_);
  size_ += written;
  // Flushed per entry: the process may end without running destructors (fatal entries).
  if (written != bytes.size() || std::fflush(out_) != 0) {
    std::string error = ErrnoText();
    std::clearerr(out_);
    return fmt::format("can't write to log file {}: {}", file_.string(), error);
  }
  return std::nullopt;
}

std::optional<std::string> RotatingFileWriter::OpenExistingOrNew(uint64_t write_length) {
  ScheduleCleanup();
  std::error_code ec;
  const fs::file_status status = fs::status(file_, ec);
  if (!fs::exists(status)) return OpenNew();
  if (ec) return fmt::format("error getting log file info: {}", ec.message());
  const uint64_t size = fs::file_size(file_, ec);
  if (ec) return fmt::format("error getting log file info: {}", ec.message());
  if (size + write_length >= max_bytes_) return Rotate();
  out_ = OpenFile(file_, false);
  // An old file that cannot be appended to is set aside for a fresh one.
  if (out_ == nullptr) return OpenNew();
  size_ = size;
  return std::nullopt;
}

std::optional<std::string> RotatingFileWriter::OpenNew() {
  std::error_code ec;
  const fs::path dir = file_.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return fmt::format("can't make directories for new logfile: {}", ec.message());
  }
  if (fs::exists(file_, ec)) {
    fs::rename(file_, BackupPath(), ec);
    if (ec) return fmt::format("can't rename log file: {}", ec.message());
  }
  errno = 0;
  out_ = OpenFile(file_, true);
  if (out_ == nullptr) return fmt::format("can't open new logfile: {}", ErrnoText());
  fs::permissions(file_,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  size_ = 0;
  return std::nullopt;
}

std::optional<std::string> RotatingFileWriter::Rotate() {
  Close();
  if (auto error = OpenNew()) return error;
  ScheduleCleanup();
  return std::nullopt;
}

void RotatingFileWriter::Close() {
  if (out_ != nullptr) std::fclose(out_);
  out_ = nullptr;
}

fs::path RotatingFileWriter::BackupPath() {
  const std::string stem = file_.stem().string();
  const std::string extension = file_.extension().string();
  Time when = clock_.Now().ToUtc();
  fs::path path = file_.parent_path() / (stem + "-" + Stamp(when) + extension);
  // Two rotations within one millisecond would otherwise overwrite the earlier backup.
  std::error_code ec;
  for (int i = 0; i < 1000 && fs::exists(path, ec); ++i) {
    when = when + std::chrono::milliseconds(1);
    path = file_.parent_path() / (stem + "-" + Stamp(when) + extension);
  }
  return path;
}

void RotatingFileWriter::ScheduleCleanup() {
  std::lock_guard lock(cleanup_mutex_);
  cleanup_pending_ = true;
  if (!cleaner_.joinable()) cleaner_ = std::thread([this] { CleanupLoop(); });
  cleanup_changed_.notify_all();
}

void RotatingFileWriter::WaitForCleanup() {
  std::unique_lock lock(cleanup_mutex_);
  cleanup_changed_.wait(lock, [&] { return !cleanup_pending_ && !cleanup_running_; });
}

void RotatingFileWriter::CleanupLoop() {
  std::unique_lock lock(cleanup_mutex_);
  for (;;) {
    cleanup_changed_.wait(lock, [&] { return cleanup_pending_ || stopping_; });
    if (!cleanup_pending_) return;  // stopping, nothing left to do
    cleanup_pending_ = false;
    cleanup_running_ = true;
    lock.unlock();
    RemoveOldBackups();
    lock.lock();
    cleanup_running_ = false;
    cleanup_changed_.notify_all();
  }
}

void RotatingFileWriter::RemoveOldBackups() {
  if (max_backups_ <= 0) return;
  const std::string prefix = file_.stem().string() + "-";
  const std::string extension = file_.extension().string();
  fs::path dir = file_.parent_path();
  if (dir.empty()) dir = ".";

  struct Backup {
    std::string stamp;
    fs::path path;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kStampLength + extension.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) continue;
    const std::string stamp = name.substr(prefix.size(), kStampLength);
    if (!IsStamp(stamp)) continue;
    backups.push_back({stamp, it->path()});
  }
  if (backups.size() <= static_cast<size_t>(max_backups_)) return;
  // Newest first; the stamp's fixed width makes text order time order.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });
  for (size_t i = static_cast<size_t>(max_backups_); i < backups.size(); ++i) {
    std::error_code remove_ec;
    fs::remove(backups[i].path, remove_ec);
  }
}

}  // namespace logging
