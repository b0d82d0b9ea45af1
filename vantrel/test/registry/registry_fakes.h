#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/expected.h"
#include "registry/registry_reader.h"
#include "wmi/querier.h"

namespace vantrel::testing {

// Registry keys by path, each a map of value name to text; a missing key or value fails as it
// does on Windows. Records the paths opened. The handlers read it from several threads at once,
// as they read the registry: set `keys` up before.
class FakeRegistryReader final : public registry::RegistryReader {
 public:
  using Values = std::map<std::string, std::string>;

  std::map<std::string, Values> keys;

  Expected<std::unique_ptr<registry::RegistryKey>> OpenKey(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(path);
    }
    const auto it = keys.find(path);
    if (it == keys.end()) return Error{"The system cannot find the file specified.", 2};
    return std::unique_ptr<registry::RegistryKey>(std::make_unique<Key>(it->second));
  }
  std::vector<std::string> Opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  class Key final : public registry::RegistryKey {
   public:
    explicit Key(Values values) : values_(std::move(values)) {}
    Expected<std::string> ReadString(const std::string& name) override {
      const auto it = values_.find(name);
      if (it == values_.end()) return Error{"The system cannot find the file specified.", 2};
      return it->second;
    }

   private:
    Values values_;
  };

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Answers every query, of either kind, with the same instances.
class FixedQuerier final : public wmi::Querier {
 public:
  explicit FixedQuerier(wmi::Instances instances) : instances_(std::move(instances)) {}
  Expected<wmi::Instances> Query(const std::string&, const std::string&) override {
    return instances_;
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string&, const std::string&) override {
    return instances_;
  }

 private:
  wmi::Instances instances_;
};

}  // namespace vantrel::testing
