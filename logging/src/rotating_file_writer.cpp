#include "logging/rotating_file_writer.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "logging/thread_name.h"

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

// The number of `length` digits at `pos`, or -1.
int ParseNumber(std::string_view text, size_t pos, size_t length) {
  int value = 0;
  const char* begin = text.data() + pos;
  const char* end = begin + length;
  if (!std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; })) return -1;
  std::from_chars(begin, end, value);
  return value;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Whether `text` is a stamp that Stamp writes: a real date and time of day.
bool IsStamp(std::string_view text) {
  if (text.size() != kStampLength) return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != '-' || text[16] != '-' ||
      text[19] != '.') {
    return false;
  }
  const int year = ParseNumber(text, 0, 4);
  const int month = ParseNumber(text, 5, 2);
  const int day = ParseNumber(text, 8, 2);
  const int hour = ParseNumber(text, 11, 2);
  const int minute = ParseNumber(text, 14, 2);
  const int second = ParseNumber(text, 17, 2);
  const int millis = ParseNumber(text, 20, 3);
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         millis >= 0;
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(fs::path file, Clock& clock, uint64_t max_bytes,
                                       int max_backups)
    : file_(std::move(file)), clock_(clock), max_bytes_(max_bytes), max_backups_(max_backups) {}

RotatingFileWriter::~RotatingFileWriter() {
  // A clean-up under way finishes what is pending, then its thread ends.
  if (cleaner_.joinable()) cleaner_.join();
  Close();
}

std::optional<std::string> RotatingFileWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const uint64_t length = bytes.size();
  if (length > max_bytes_) {
    return fmt::format("write length {} exceeds maximum file size {}", length, max_bytes_);
  }
  if (!out_.is_open()) {
    if (auto error = OpenExistingOrNew(length)) return error;
  }
  if (out_.size() + length > max_bytes_) {
    if (auto error = Rotate()) return error;
  }
  // Unbuffered, so every entry is on disk at once: the process may end without running
  // destructors (fatal entries).
  if (auto error = out_.Write(bytes)) {
    return fmt::format("can't write to log file {}: {}", file_.string(), *error);
  }
  return std::nullopt;
}

std::optional<std::string> RotatingFileWriter::OpenExistingOrNew(uint64_t write_length) {
  // A link in place of the log's directory would take the log, and the clean-up, elsewhere.
  if (const fs::path dir = file_.parent_path(); !dir.empty()) {
    if (auto problem = DirectoryProblem(dir)) {
      return fmt::format("can't open log file {}: {}", file_.string(), *problem);
    }
  }
  ScheduleCleanup();
  // Nothing under the name: a new file. Anything that cannot be appended to, a link, pipe or
  // directory planted under the name among them, is set aside for a fresh file.
  if (out_.OpenForAppend(file_).has_value()) return OpenNew();
  if (out_.size() + write_length >= max_bytes_) return Rotate();
  return std::nullopt;
}

std::optional<std::string> RotatingFileWriter::OpenNew() {
  std::error_code ec;
  const fs::path dir = file_.parent_path();
  if (!dir.empty()) {
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return fmt::format("can't make directories for new logfile: {}", ec.message());
    if (auto error = CreatePrivateDirectory(dir)) {
      return fmt::format("can't make directories for new logfile: {}", *error);
    }
  }
  // A link under the name is moved itself; what it points to stays as it is.
  if (fs::exists(fs::symlink_status(file_, ec))) {
    fs::rename(file_, BackupPath(), ec);
    if (ec) return fmt::format("can't rename log file: {}", ec.message());
  }
  if (auto error = out_.CreateNew(file_)) {
    return fmt::format("can't open new logfile: {}", error->message);
  }
  return std::nullopt;
}

std::optional<std::string> RotatingFileWriter::Rotate() {
  Close();
  if (auto error = OpenNew()) return error;
  ScheduleCleanup();
  return std::nullopt;
}

void RotatingFileWriter::Close() {
  out_.Close();
}

fs::path RotatingFileWriter::BackupPath() {
  const std::string stem = file_.stem().string();
  const std::string extension = file_.extension().string();
  Time when = clock_.Now().ToUtc();
  fs::path path = file_.parent_path() / (stem + "-" + Stamp(when) + extension);
  // Two rotations within one millisecond would otherwise overwrite the earlier backup.
  std::error_code ec;
  for (int i = 0; i < 1000 && fs::exists(fs::symlink_status(path, ec)); ++i) {
    when = when + std::chrono::milliseconds(1);
    path = file_.parent_path() / (stem + "-" + Stamp(when) + extension);
  }
  return path;
}

void RotatingFileWriter::ScheduleCleanup() {
  std::unique_lock lock(cleanup_mutex_);
  cleanup_pending_ = true;
  if (cleaner_alive_) {
    cleanup_changed_.notify_all();
    return;
  }
  // Clean-ups come at the opening and at each rotation: a thread for each, not one that waits in
  // between. The last one has ended (or none ran yet); it is joined outside the lock.
  std::thread ended = std::move(cleaner_);
  cleaner_alive_ = true;
  cleaner_ = StartThread("log-cleaner", [this] { CleanupLoop(); });
  lock.unlock();
  if (ended.joinable()) ended.join();
}

void RotatingFileWriter::WaitForCleanup() {
  std::unique_lock lock(cleanup_mutex_);
  cleanup_changed_.wait(lock, [&] { return !cleanup_pending_ && !cleanup_running_; });
}

void RotatingFileWriter::CleanupLoop() {
  std::unique_lock lock(cleanup_mutex_);
  for (;;) {
    if (!cleanup_pending_) {
      // Nothing left to do: the thread ends, and the next clean-up starts one of its own.
      cleaner_alive_ = false;
      cleanup_changed_.notify_all();
      return;
    }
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
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kStampLength + extension.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) continue;
    const std::string stamp = name.substr(prefix.size(), kStampLength);
    if (!IsStamp(stamp)) continue;
    // Only what this writer could have made counts: a link or a stranger's file named like a
    // backup is neither kept in place of a real backup nor deleted.
    if (!IsOwnRegularFile(it->path())) continue;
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
