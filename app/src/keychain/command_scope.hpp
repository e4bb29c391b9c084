#pragma once
// One command's run against the credential store. A command body opens a scope for its whole
// run; a backend that asks the user something (an unlock, a delete confirmation, a new
// collection) records in it that the question was refused or left unanswered, or that the
// store did not answer at all. From then on the backend fails every further call of that
// command at once with the same code, so one command asks at most one question and waits at
// most once.
//
// The bound is per user action, not per thread: a question left unanswered, or a store that
// did not answer, in one command also ends every command that had already started by then (one
// that waited for the session-cache lock while the sign-in's store call waited, say). And no
// command waits on the user for longer than one answer wait from its own start.
//
// Scopes nest: one opened while another is open on the same thread joins it. A backend opens
// one around each of its own operations, so a call made outside any command stands alone.
// Standard C++ only, like the seam itself.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "keychain/credential_manager.hpp"

namespace vt::keychain {

// How long a command waits for the user to answer the store's question: some providers never
// report a dialog the user closed, and a command must not hang on them.
inline constexpr std::chrono::seconds kAnswerWait{25};
// How much longer the store's calls may take after that, so the calls that follow an answer
// given at the last moment still go through, and no command outlives its answer wait by more.
inline constexpr std::chrono::seconds kCallSlack{5};

class CommandScope {
public:
  using Clock = std::chrono::steady_clock;

  CommandScope() {
    if (current_ == nullptr) {
      current_ = this;
      started_ = Clock::now();
    }
  }
  ~CommandScope() {
    if (current_ == this)
      current_ = nullptr;
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // kCredOk while nothing was refused in the open scope (or none is open), else the code every
  // further call answers with. A give-up of another command after this one started counts too.
  static std::uint32_t refused() {
    if (current_ == nullptr)
      return kCredOk;
    if (current_->refused_ == kCredOk) {
      const auto gave_up = gave_up_at_.load();
      if (gave_up != kNever && current_->started_.time_since_epoch().count() < gave_up)
        current_->refused_ = kCredErrorNoLogonSession;
    }
    return current_->refused_;
  }
  // Records a refusal in the open scope; the first one stays.
  static void refuse(std::uint32_t code) {
    if (current_ != nullptr && current_->refused_ == kCredOk)
      current_->refused_ = code;
  }
  // A question left unanswered, or a store that did not answer: no storage access for this
  // command and for every command already running.
  static void give_up() {
    refuse(kCredErrorNoLogonSession);
    gave_up_at_.store(Clock::now().time_since_epoch().count());
  }
  // The question that was left unanswered has been answered since.
  static void answered() { gave_up_at_.store(kNever); }

  // Until when the open command may wait for an answer (one answer wait from now, outside any
  // command).
  static Clock::time_point answer_deadline() {
    return (current_ != nullptr ? current_->started_ : Clock::now()) + kAnswerWait;
  }
  // Until when the open command's calls to the store may wait for a reply.
  static Clock::time_point call_deadline() { return answer_deadline() + kCallSlack; }

private:
  static constexpr Clock::rep kNever = 0;
  static inline thread_local CommandScope* current_ = nullptr;
  static inline std::atomic<Clock::rep> gave_up_at_{kNever};
  std::uint32_t refused_ = kCredOk;
  Clock::time_point started_{};
};

} // namespace vt::keychain
