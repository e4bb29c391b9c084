#pragma once
// One command's run against the credential store. A command body opens a scope for its whole
// run; a backend that asks the user something (an unlock, a delete confirmation) records in it
// that the question was refused or left unanswered, or that the store did not answer at all.
// From then on the backend fails every further call of that command at once with the same
// code, so one command asks at most one question and waits at most once.
//
// Scopes nest: one opened while another is open on the same thread joins it. A backend opens
// one around each of its own operations, so a call made outside any command stands alone.
// Standard C++ only, like the seam itself.

#include <cstdint>

#include "keychain/credential_manager.hpp"

namespace vt::keychain {

class CommandScope {
public:
  CommandScope() {
    if (current_ == nullptr)
      current_ = this;
  }
  ~CommandScope() {
    if (current_ == this)
      current_ = nullptr;
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // kCredOk while nothing was refused in the open scope (or none is open), else the code every
  // further call answers with.
  static std::uint32_t refused() { return current_ != nullptr ? current_->refused_ : kCredOk; }
  // Records a refusal in the open scope; the first one stays.
  static void refuse(std::uint32_t code) {
    if (current_ != nullptr && current_->refused_ == kCredOk)
      current_->refused_ = code;
  }

private:
  static inline thread_local CommandScope* current_ = nullptr;
  std::uint32_t refused_ = kCredOk;
};

} // namespace vt::keychain
