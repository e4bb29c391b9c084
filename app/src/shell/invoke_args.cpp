/*
 * Builds the error texts a front end sees when an argument cannot be read, and looks up a keyed
 * member of a call's arguments while reporting a raw-bytes body through a flag.
 */
#include "shell/invoke_args.hpp"

#include <initializer_list>
#include <variant>

namespace vt::shell::args {

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts)
    out += p;
  return out;
}

} // namespace

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view reason) {
  // For key "path", command "open" and reason "bad" this yields "invalid args `path` for command
  // `open`: bad".
  return concat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return concat({"command ", command, " missing required key ", key});
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return concat({"command ", command, " expected a value for key ", key,
                 " but the IPC call used a bytes payload"});
}

const json::Value* find_member(const InvokeArgs& args, std::string_view key, bool& raw) {
  // The flag is written on every call, so a caller's stale value never survives; only the JSON
  // alternative is searched.
  raw = std::holds_alternative<RawBytes>(args);
  if (raw)
    return nullptr;
  return std::get<json::Value>(args).find(key);
}

} // namespace vt::shell::args
