#pragma once
// An in-memory credential store for tests: keeps whole records by target name, counts
// its calls, and can be told to fail calls with a chosen Windows-style code.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keychain/credential_manager.hpp"

namespace vt::keychain {

class MemoryCredentialManager : public CredentialManager {
public:
  struct StoredRecord {
    std::uint32_t type = 0;
    std::string user_name;
    std::string target_alias;
    std::string comment;
    std::vector<std::uint8_t> blob;
    std::uint32_t persist = 0;
    std::uint32_t flags = 0;
  };

  enum class Op { Any, Read, Write, Remove };

  std::uint32_t read(const std::string& target_name, SecretBytes& blob) override;
  std::uint32_t write(const CredentialRecord& record) override;
  std::uint32_t remove(const std::string& target_name) override;

  // The next call of any kind fails with code (once).
  void fail_next(std::uint32_t code);
  // Every call (of kind op) on target_name fails with code until clear_failures().
  void fail_target(const std::string& target_name, std::uint32_t code, Op op = Op::Any);
  void clear_failures();

  // Puts raw blob bytes under target_name, as another program might (odd counts included).
  void put_raw(const std::string& target_name, std::vector<std::uint8_t> blob);
  std::optional<StoredRecord> record(const std::string& target_name) const;
  bool contains(const std::string& target_name) const;
  std::size_t size() const;

  std::size_t read_count() const;
  std::size_t reads_of(const std::string& target_name) const;
  std::size_t write_count() const;
  std::size_t remove_count() const;

private:
  std::optional<std::uint32_t> take_failure(const std::string& target_name, Op op);

  mutable std::mutex mutex_;
  std::map<std::string, StoredRecord> records_;
  std::optional<std::uint32_t> fail_next_;
  std::map<std::string, std::pair<std::uint32_t, Op>> fail_targets_;
  std::map<std::string, std::size_t> reads_;
  std::size_t read_count_ = 0;
  std::size_t write_count_ = 0;
  std::size_t remove_count_ = 0;
};

}  // namespace vt::keychain
