/*
 * Keeps encoded snapshots of the watchers' state in a queue, writes them to one file as their
 * records become secured, and reads that file back at a restart. Note stamps each snapshot with a
 * record number, and WriteSecured compares those marks with the secured number. The mutex guards
 * the queue and the counters and is held during the file write, so Note can wait for the disk.
 */
#include "watch/watchers_memory.h"

#include <system_error>
#include <utility>

#include "storage/durable_file.h"

namespace vantrel::watch {

WatchersMemory::WatchersMemory(logging::Logger& log, Options options)
    : log_(log), options_(std::move(options)) {}

std::optional<Memory> WatchersMemory::Restore(const logging::Time& now) {
  const std::string file = options_.file.string();
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link is not mistaken for a first start; it
  // goes on to the read below.
  if (std::filesystem::symlink_status(options_.file, ignored).type() ==
      std::filesystem::file_type::not_found) {
    log_.Debug("No watchers' memory to restore", {{"file", file}});
    return std::nullopt;
  }
  const auto notUsed = [&](const std::string& reason) {
    log_.Warn("The watchers' memory is not used; instances still in WMI are reported again",
              {{"file", file}, {"reason", reason}});
    return std::nullopt;
  };
  Expected<std::string> bytes = storage::ReadPlainFile(options_.file, kMaxMemoryFileBytes);
  if (!bytes.ok()) return notUsed(bytes.error().message);
  Expected<Memory> memory = DecodeMemory(*bytes);
  if (!memory.ok()) return notUsed(memory.error().message);
  if (now - memory->AsOf > options_.maxAge) {
    return notUsed("written at " + memory->AsOf.String() + ", longer ago than " +
                   logging::FormatDuration(options_.maxAge));
  }
  size_t instances = 0;
  for (const RememberedClass& cls : memory->Classes)
    instances += cls.Instances.size();
  log_.Info("Restored the watchers' memory",
            {{"file", file}, {"asOf", memory->AsOf}, {"instances", instances}});
  return std::move(memory).value();
}

void WatchersMemory::Note(const Memory& state) {
  // The mark covers only records already taken, so a state must be noted after its events were
  // handed over. Encoding happens before the lock to keep the locked part short.
  Pending pending{options_.lastRecord ? options_.lastRecord() : 0, EncodeMemory(state)};
  std::lock_guard lock(mutex_);
  // With marks 10, 20, 30 and 40 waiting, noting 50 drops 40 and leaves 10, 20, 30 and 50.
  // Dropping the oldest instead could keep pushing the next writable state out of reach.
  if (pending_.size() >= kMaxPendingMemories) pending_.pop_back();
  pending_.push_back(std::move(pending));
}

bool WatchersMemory::WriteSecured() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return false;
  const uint64_t secured = options_.securedRecord ? options_.securedRecord() : 0;
  // The newest state whose records are all secured; the older ones are superseded by it.
  auto newest = pending_.end();
  // Relies on marks that never decrease from front to back: with 10, 20 and 30 waiting and 25
  // secured, it stops at 30 and picks 20.
  for (auto it = pending_.begin(); it != pending_.end() && it->mark <= secured; ++it)
    newest = it;
  if (newest == pending_.end()) return false;
  // The bytes are moved out first because the erase destroys their entry. After a failed write
  // this state is not tried again; the next attempt is for a later one.
  const std::string bytes = std::move(newest->bytes);
  pending_.erase(pending_.begin(), newest + 1);

  Status written = storage::CreatePrivateFolder(options_.file.parent_path());
  if (written.ok()) written = storage::WriteDurably(options_.file, bytes);
  if (!written.ok()) {
    if (!writeFailed_) {
      log_.Error("Could not write the watchers' memory; a restart reports their instances again",
                 {{"file", options_.file.string()}, {"error", written.error().message}});
    }
    writeFailed_ = true;
    return false;
  }
  ++writes_;
  bytesWritten_ += bytes.size();
  return true;
}

uint64_t WatchersMemory::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

uint64_t WatchersMemory::BytesWritten() const {
  std::lock_guard lock(mutex_);
  return bytesWritten_;
}

}  // namespace vantrel::watch
