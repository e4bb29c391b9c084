/*
 * Implements the test store as a map of whole records keyed by target name. Each public method
 * holds the single mutex, so calls from several threads are serialised. read, write and remove
 * bump their counters before consulting take_failure, so a call made to fail is still counted.
 * take_failure checks the one-shot fail_next code first, and any kind of call uses it up, ahead of
 * the per-target failures.
 */
#include "keychain/backends/memory/memory_credential_manager.hpp"

#include <utility>

namespace vt::keychain {

// Called with mutex_ already held and takes no lock itself. Example: after fail_target("a", 5,
// Op::Write), read("a") is not failed but every write("a") returns 5.
std::optional<std::uint32_t> MemoryCredentialManager::take_failure(const std::string& target_name,
                                                                   Op op) {
  if (fail_next_) {
    const std::uint32_t code = *fail_next_;
    // Resetting here makes the code apply to exactly one call.
    fail_next_.reset();
    return code;
  }
  auto it = fail_targets_.find(target_name);
  if (it != fail_targets_.end() && (it->second.second == Op::Any || it->second.second == op)) {
    return it->second.first;
  }
  return std::nullopt;
}

// blob is assigned only on success; a failed or missing read leaves it untouched.
std::uint32_t MemoryCredentialManager::read(const std::string& target_name, SecretBytes& blob) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++read_count_;
  ++reads_[target_name];
  if (auto code = take_failure(target_name, Op::Read)) return *code;
  auto it = records_.find(target_name);
  if (it == records_.end()) return kCredErrorNotFound;
  blob = SecretBytes(it->second.blob.data(), it->second.blob.size());
  return kCredOk;
}

// The target name is the key and is not kept in the record; writing it again replaces the whole
// earlier record.
std::uint32_t MemoryCredentialManager::write(const CredentialRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++write_count_;
  if (auto code = take_failure(record.target_name, Op::Write)) return *code;
  StoredRecord stored;
  stored.type = record.type;
  stored.user_name = record.user_name;
  stored.target_alias = record.target_alias;
  stored.comment = record.comment;
  stored.blob.assign(record.blob.data(), record.blob.data() + record.blob.size());
  stored.persist = record.persist;
  stored.flags = record.flags;
  records_[record.target_name] = std::move(stored);
  return kCredOk;
}

std::uint32_t MemoryCredentialManager::remove(const std::string& target_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++remove_count_;
  if (auto code = take_failure(target_name, Op::Remove)) return *code;
  // Removing a target that is not present reports not found rather than success.
  return records_.erase(target_name) > 0 ? kCredOk : kCredErrorNotFound;
}

void MemoryCredentialManager::fail_next(std::uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_next_ = code;
}

void MemoryCredentialManager::fail_target(const std::string& target_name, std::uint32_t code,
                                          Op op) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_targets_[target_name] = {code, op};
}

void MemoryCredentialManager::clear_failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_next_.reset();
  fail_targets_.clear();
}

// Skips the counters and failures. The record gets the generic type and default values for every
// other field.
void MemoryCredentialManager::put_raw(const std::string& target_name,
                                      std::vector<std::uint8_t> blob) {
  std::lock_guard<std::mutex> lock(mutex_);
  StoredRecord stored;
  stored.type = kCredTypeGeneric;
  stored.blob = std::move(blob);
  records_[target_name] = std::move(stored);
}

// Returns a copy, so the caller can inspect it after the lock is released.
std::optional<MemoryCredentialManager::StoredRecord>
MemoryCredentialManager::record(const std::string& target_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(target_name);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

bool MemoryCredentialManager::contains(const std::string& target_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.count(target_name) > 0;
}

std::size_t MemoryCredentialManager::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

std::size_t MemoryCredentialManager::read_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_count_;
}

// Counts every read of the target, including reads that failed or found nothing.
std::size_t MemoryCredentialManager::reads_of(const std::string& target_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = reads_.find(target_name);
  return it == reads_.end() ? 0 : it->second;
}

std::size_t MemoryCredentialManager::write_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_count_;
}

std::size_t MemoryCredentialManager::remove_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remove_count_;
}

}  // namespace vt::keychain
