#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounting/sending_counters.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "protocol/chunk.h"
#include "sending/delivery_options.h"
#include "sending/spool_file.h"

namespace orvane::core {

// What the backend has not taken, on disk: one file per chunk as it goes out (see SpoolName and
// EncodeSpoolFile), in a folder of the owner's only, so that a stop or a crash while the backend
// does not take data loses nothing, and a restart sends it. Written only while the backend does
// not take what is sent, and at a stop. Read oldest first, one chunk at a time; never loaded
// whole. A file that cannot be read, is cut short or fails its check is set aside in "corrupt/"
// (bounded too), logged and counted, and delivery goes on. When a bound is reached the oldest
// files go first, counted. A folder that cannot be used is logged once, and everything then
// waits in memory as without a spool.
//
// Not safe for concurrent use: the sender task alone uses it.
class Spool {
 public:
  // `counters` may be null.
  Spool(std::shared_ptr<logging::Logger> log, SpoolOptions options, logging::Clock& clock,
        std::shared_ptr<SendingCounters> counters);

  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Opens the folder (made when missing) and learns what it holds from the names of its chunk
  // files ("*.chunk"; other names are left alone, the application may keep files there): what
  // an earlier run left is counted as recovered, files of a write a crash cut short are removed,
  // chunk files of a name of another form are set aside. Then applies the bounds. Returns
  // whether the spool can be used.
  bool Open();
  bool usable() const { return usable_; }

  // Writes `chunk` (its request as built set) as a new file; then applies the bounds. False when
  // it could not be written (logged once until a write succeeds): it then stays with the caller.
  bool Write(const Chunk& chunk);

  // A chunk read back, and the files it came from.
  struct Taken {
    Chunk chunk;
    std::vector<SpoolName> files;
  };
  // The oldest spooled chunk, with the later ones of the same session merged in while the
  // records together stay within `maxRecordBytes`; read and checked. Files that fail are set
  // aside and the next is tried. None when nothing usable is spooled. The files stay until
  // Remove; the bounds leave them alone meanwhile.
  std::optional<Taken> TakeOldest(size_t maxRecordBytes);
  // The files of `taken` are done with: delivered, refused or given up.
  void Remove(const Taken& taken);
  // The chunk may already be on the server: its files say so from now on, across restarts.
  void MarkMayBeOnServer(Taken& taken);
  // The files of `taken` go back to waiting (the delivery gives them up for now).
  void Release(const Taken& taken);

  // Drops the files over a bound: those older than the age bound, then the oldest while there
  // are too many or too many bytes. Counted and logged.
  void EnforceBounds();
  // At the stop: what is still spooled is counted as spooled (kept for the next run).
  void Close();

  bool empty() const { return files_.empty(); }
  size_t fileCount() const { return files_.size(); }
  // The number of sessions whose chunks wait: each goes out in about one request.
  size_t sessionCount() const;
  int64_t records() const;

 private:
  struct File {
    uint64_t bytes = 0;
    bool taken = false;  // read back and out for delivery
  };
  void setAside(const SpoolName& name, const std::string& reason);
  void setAsideForeign(const std::string& name);
  void drop(std::map<SpoolName, File>::iterator it, DropReason reason);
  std::filesystem::path pathOf(const SpoolName& name) const;
  std::filesystem::path corruptFolder() const;
  void keepCorruptBounded();
  void dropped(DropReason reason, int32_t records);

  const std::shared_ptr<logging::Logger> log_;
  const SpoolOptions options_;
  logging::Clock& clock_;
  const std::shared_ptr<SendingCounters> counters_;
  bool usable_ = false;
  bool writeFailing_ = false;  // the last write failed: logged, not again until one succeeds
  uint64_t serial_ = 0;
  uint64_t bytes_ = 0;
  std::map<SpoolName, File> files_;
};

}  // namespace orvane::core
