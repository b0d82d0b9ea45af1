/*
 * Keeps chunks as one file each in a folder, with files_ and bytes_ as the index of what is there.
 * Open builds the index from the file names and has to succeed before Write and TakeOldest do
 * anything. TakeOldest lends files out by setting their taken flag; the caller ends the loan with
 * Remove after delivery or with Release to let them wait again, and may call MarkMayBeOnServer in
 * between. A file that cannot be decoded goes to a side folder, and EnforceBounds drops waiting
 * files by age, count and size.
 */
#include "sending/spool.h"

#include <algorithm>
#include <set>
#include <utility>

#include "storage/durable_file.h"

namespace orvane::core {
namespace {

using vantrel::Status;

constexpr const char* kCorruptFolder = "corrupt";
constexpr std::string_view kChunkSuffix = ".chunk";
// Written and removed at the start to learn whether the folder takes changes; not a chunk's name.
constexpr const char* kProbeName = "writable.probe";
// What a file's records may unpack to, whatever the chunk limit: a gzip bomb stays a bad file.
constexpr size_t kMaxRecordBytes = 256u << 20;

bool IsTemporary(const std::string& name) {
  return name.starts_with('.') && name.ends_with(".tmp");
}

}  // namespace

Spool::Spool(std::shared_ptr<logging::Logger> log, SpoolOptions options, logging::Clock& clock,
             std::shared_ptr<SendingCounters> counters)
    : log_(std::move(log)),
      options_(std::move(options)),
      clock_(clock),
      counters_(std::move(counters)) {}

std::filesystem::path Spool::pathOf(const SpoolName& name) const {
  return options_.directory / name.String();
}

std::filesystem::path Spool::corruptFolder() const {
  return options_.directory / kCorruptFolder;
}

void Spool::dropped(DropReason reason, int32_t records) {
  // The test for a positive count comes before the cast, which would turn a negative one into a
  // huge unsigned number.
  if (counters_ && records > 0) counters_->Dropped(reason, static_cast<uint64_t>(records));
}

bool Spool::Open() {
  if (!options_.enabled()) return false;
  const auto unusable = [this](const vantrel::Error& error) {
    log_->Error("Could not use the spool folder, what the backend does not take waits in memory",
                {{"error", error.message}});
    return false;
  };
  if (const Status made = storage::CreatePrivateFolder(options_.directory); !made.ok()) {
    return unusable(made.error());
  }
  // A folder that can be listed but not written (read-only, made immutable) is not used at all:
  // nothing sent from it could be removed, so every run would send what it holds again. It keeps
  // its files for a run that can use it.
  const std::filesystem::path probe = options_.directory / kProbeName;
  Status writable = storage::WriteDurably(probe, {});
  if (writable.ok()) writable = storage::RemoveFile(probe);
  if (!writable.ok()) return unusable(writable.error());
  auto listed = storage::ListFolder(options_.directory);
  if (!listed.ok()) return unusable(listed.error());
  usable_ = true;
  uint64_t recovered = 0;
  for (const storage::FolderEntry& entry : *listed) {
    if (entry.name == kCorruptFolder) continue;
    if (!entry.plain) {
      // Never followed, never removed: something the agent did not make.
      log_->Warn("Left alone in the spool folder: not a plain file", {{"name", entry.name}});
      continue;
    }
    if (IsTemporary(entry.name)) {
      // A write that a crash cut short: its chunk was still in memory then, and never promised.
      (void)storage::RemoveFile(options_.directory / entry.name);
      continue;
    }
    // Only chunk files are the spool's: the application keeps files of its own beside them.
    if (!entry.name.ends_with(kChunkSuffix)) continue;
    const std::optional<SpoolName> name = SpoolName::Parse(entry.name);
    if (!name) {
      setAsideForeign(entry.name);
      continue;
    }
    files_[*name] = File{entry.bytes, false};
    bytes_ += entry.bytes;
    // Going on from the highest serial found keeps this run from giving out a serial that a
    // recovered file already has.
    serial_ = std::max(serial_, name->serial);
    recovered += static_cast<uint64_t>(name->records);
  }
  if (counters_) counters_->Recovered(recovered);
  if (!files_.empty()) {
    log_->Info("Found records an earlier run left in the spool",
               {{"files", files_.size()}, {"records", recovered}, {"bytes", bytes_}});
  }
  // The bounds apply to recovered files too, as they may have grown too old between runs. Records
  // dropped here have already been counted as recovered.
  EnforceBounds();
  return true;
}

bool Spool::Write(const Chunk& chunk) {
  if (!usable_) return false;
  SpoolName name;
  name.writtenMillis = clock_.Now().UnixMillis();
  name.serial = ++serial_;
  name.session = SpoolSessionOf(chunk);
  // The record count and the mark are part of the name, so that Open can rebuild its index and
  // totals without reading a single chunk.
  name.records = chunk.recordCount;
  name.mayBeOnServer = chunk.mayBeOnServer;
  Status written;
  const vantrel::Expected<std::string> file = EncodeSpoolFile(chunk);
  if (!file.ok()) {
    // A chunk above the bound is refused before it is written. Once in the index it would make
    // EnforceBounds drop the waiting files from the oldest on, and still not fit.
    written = file.error();
  } else if (file->size() > static_cast<uint64_t>(options_.maxBytes)) {
    written = vantrel::Error{"the chunk alone is larger than the spool's bound"};
  } else {
    written = storage::WriteDurably(pathOf(name), *file);
  }
  if (!written.ok()) {
    // The flag limits the log to one error for each run of failed writes, and to one message when
    // writing works again.
    if (!writeFailing_) {
      log_->Error("Could not write to the spool, what the backend does not take waits in memory",
                  {{"error", written.error().message}});
    }
    writeFailing_ = true;
    return false;
  }
  if (writeFailing_) log_->Info("Writing to the spool again");
  writeFailing_ = false;
  files_[name] = File{file->size(), false};
  bytes_ += file->size();
  EnforceBounds();
  return true;
}

std::optional<Spool::Taken> Spool::TakeOldest(size_t maxRecordBytes) {
  // Each pass either returns a chunk or sets the oldest waiting file aside, which takes it out of
  // files_, so the loop comes to an end.
  while (usable_) {
    // The oldest waiting file, and the later ones of its session, in order.
    std::vector<SpoolName> candidates;
    for (const auto& [name, file] : files_) {
      if (file.taken) continue;
      // Records of different sessions are not joined in one chunk. With files A1, B1, A2 waiting,
      // the candidates are A1 and A2, and B1 waits for a later call.
      if (candidates.empty() || name.session == candidates.front().session) {
        candidates.push_back(name);
      }
    }
    if (candidates.empty()) return std::nullopt;
    Taken taken;
    for (const SpoolName& name : candidates) {
      auto read = storage::ReadPlainFile(pathOf(name), static_cast<uint64_t>(options_.maxBytes));
      vantrel::Expected<Chunk> chunk = read.ok() ? DecodeSpoolFile(*read, kMaxRecordBytes)
                                                 : vantrel::Expected<Chunk>(read.error());
      if (!chunk.ok()) {
        setAside(name, chunk.error().message);
        if (taken.files.empty()) break;  // look for the oldest again
        continue;
      }
      // The limit does not hold for the first file, which is handed out alone if it is larger.
      // With a limit of 100 and files of 60, 30 and 20, the first two are joined and the third
      // stays waiting. Stopping here, not skipping to a smaller file, keeps the session's records
      // in order.
      if (!taken.files.empty() &&
          taken.chunk.records.size() + chunk->records.size() > maxRecordBytes) {
        break;
      }
      // A taken file stays in files_ and in bytes_. The flag keeps it from being handed out twice
      // and from being dropped by EnforceBounds while its chunk is being sent.
      files_[name].taken = true;
      if (taken.files.empty()) {
        taken.chunk = std::move(*chunk);
      } else {
        taken.chunk.records += chunk->records;
        taken.chunk.recordCount += chunk->recordCount;
        taken.chunk.tries = std::max(taken.chunk.tries, chunk->tries);
        if (taken.chunk.newest < chunk->newest) taken.chunk.newest = chunk->newest;
      }
      // The mark is read from the name because MarkMayBeOnServer renames the file and leaves its
      // contents as they were.
      taken.chunk.mayBeOnServer |= name.mayBeOnServer;
      taken.files.push_back(name);
    }
    if (!taken.files.empty()) return taken;
  }
  return std::nullopt;
}

void Spool::Remove(const Taken& taken) {
  for (const SpoolName& name : taken.files) {
    auto it = files_.find(name);
    if (it == files_.end()) continue;
    if (const Status removed = storage::RemoveFile(pathOf(name)); !removed.ok() && usable_) {
      // The folder stopped taking changes: a later run would send this file again. Nothing more
      // is written to it; what it holds stays for a run that can use it.
      log_->Error(
          "Could not remove a delivered chunk from the spool; the spool is not used "
          "further, and a later run may send the chunk again",
          {{"file", name.String()}, {"error", removed.error().message}});
      usable_ = false;
    }
    // The entry goes even when the file could not be removed, so this run does not send the chunk
    // again.
    bytes_ -= it->second.bytes;
    files_.erase(it);
  }
}

void Spool::Release(const Taken& taken) {
  for (const SpoolName& name : taken.files) {
    if (auto it = files_.find(name); it != files_.end()) it->second.taken = false;
  }
}

void Spool::MarkMayBeOnServer(Taken& taken) {
  for (SpoolName& name : taken.files) {
    if (name.mayBeOnServer) continue;
    auto it = files_.find(name);
    if (it == files_.end()) continue;
    SpoolName marked = name;
    marked.mayBeOnServer = true;
    if (const Status renamed = storage::RenameDurably(pathOf(name), pathOf(marked));
        !renamed.ok()) {
      log_->Warn("Could not mark a spooled chunk as sent", {{"error", renamed.error().message}});
      continue;
    }
    const File file = it->second;
    // The name is the key of the map, so the entry is moved to a new key with its size and taken
    // flag. The name in `taken` has to follow, or Remove and Release would no longer find the
    // file.
    files_.erase(it);
    files_[marked] = file;
    name = marked;
  }
  // Set even when a rename failed: the chunk in memory then carries the mark, though the file's
  // name does not.
  taken.chunk.mayBeOnServer = true;
}

void Spool::drop(std::map<SpoolName, File>::iterator it, DropReason reason) {
  (void)storage::RemoveFile(pathOf(it->first));
  dropped(reason, it->first.records);
  bytes_ -= it->second.bytes;
  files_.erase(it);
}

void Spool::EnforceBounds() {
  const int64_t oldest = (clock_.Now() - options_.maxAge).UnixMillis();
  int32_t tooOld = 0;
  int32_t full = 0;
  // Age goes first, as it may make enough room by itself: with a bound of 3 files and 5 present, 2
  // of them too old, the second loop drops nothing.
  for (auto it = files_.begin(); it != files_.end();) {
    // Taken before drop erases the entry, which makes `it` invalid but leaves the other iterators
    // of the map usable.
    auto next = std::next(it);
    if (!it->second.taken && it->first.writtenMillis < oldest) {
      tooOld += it->first.records;
      drop(it, DropReason::SpoolTooOld);
    }
    it = next;
  }
  // Both bounds are tested again after each file, so dropping stops as soon as the rest fits.
  // Taken files count but are passed over, so the spool can stay above its bounds while they are
  // out.
  for (auto it = files_.begin();
       it != files_.end() && (static_cast<int64_t>(files_.size()) > options_.maxFiles ||
                              bytes_ > static_cast<uint64_t>(options_.maxBytes));) {
    auto next = std::next(it);
    if (!it->second.taken) {
      full += it->first.records;
      drop(it, DropReason::SpoolFull);
    }
    it = next;
  }
  if (tooOld > 0) {
    log_->Warn("Dropped spooled records older than the spool's age bound",
               {{"records", tooOld}, {"maxAge", options_.maxAge}});
  }
  if (full > 0) {
    log_->Warn(
        "Dropped the oldest spooled records, the spool is full",
        {{"records", full}, {"maxBytes", options_.maxBytes}, {"maxFiles", options_.maxFiles}});
  }
}

void Spool::setAside(const SpoolName& name, const std::string& reason) {
  auto it = files_.find(name);
  if (it == files_.end()) return;
  log_->Error("Set aside a spool file that cannot be read",
              {{"file", name.String()}, {"reason", reason}, {"records", name.records}});
  // If the file cannot be moved it is removed, so that a later Open does not find it again. Its
  // records count as dropped either way.
  if (storage::CreatePrivateFolder(corruptFolder()).ok() &&
      storage::RenameDurably(pathOf(name), corruptFolder() / name.String()).ok()) {
    keepCorruptBounded();
  } else {
    (void)storage::RemoveFile(pathOf(name));
  }
  dropped(DropReason::SpoolCorrupt, name.records);
  bytes_ -= it->second.bytes;
  files_.erase(it);
}

// Such a file has no entry in files_ and no known record count, so there is no total to correct.
// If it cannot be moved, it stays where it is.
void Spool::setAsideForeign(const std::string& name) {
  log_->Error("Set aside a spool file that cannot be read",
              {{"file", name}, {"reason", "not a chunk file name"}, {"records", 0}});
  if (storage::CreatePrivateFolder(corruptFolder()).ok() &&
      storage::RenameDurably(options_.directory / name, corruptFolder() / name).ok()) {
    keepCorruptBounded();
  }
}

void Spool::keepCorruptBounded() {
  auto listed = storage::ListFolder(corruptFolder());
  if (!listed.ok()) return;
  std::vector<std::string> names;
  for (const storage::FolderEntry& entry : *listed) {
    if (entry.plain) names.push_back(entry.name);
  }
  // Returning here also keeps the surplus below from wrapping around. With 12 names and a bound of
  // 10, the first 2 in the sorted order are removed.
  if (static_cast<int64_t>(names.size()) <= options_.maxCorruptFiles) return;
  // Spool names sort by age; others go first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const bool aSpool = SpoolName::Parse(a).has_value();
    const bool bSpool = SpoolName::Parse(b).has_value();
    return aSpool != bSpool ? bSpool : a < b;
  });
  const size_t surplus = names.size() - static_cast<size_t>(options_.maxCorruptFiles);
  for (size_t i = 0; i < surplus; ++i)
    (void)storage::RemoveFile(corruptFolder() / names[i]);
}

void Spool::Close() {
  // Reports what is left for a later run, files still taken included, so deliveries should be
  // settled with Remove before this call.
  if (counters_) counters_->Spooled(static_cast<uint64_t>(records()));
}

size_t Spool::sessionCount() const {
  std::set<uint64_t> sessions;
  for (const auto& [name, file] : files_)
    sessions.insert(name.session);
  return sessions.size();
}

int64_t Spool::records() const {
  int64_t total = 0;
  for (const auto& [name, file] : files_)
    total += name.records;
  return total;
}

}  // namespace orvane::core
