// Merging a connect recipe's entry into a client configuration file, on arbitrary file text,
// section key, server name and entry, and the pretty text the file is rewritten with: the
// merge touches nothing but its one entry, and the text a file is written with always reads
// back as the merged value.
//
// Input: the file text, the merge key, the server name and the entry text, separated by NUL
// bytes. An empty file text is a missing file; an entry that is not JSON is a string.
// Like the recipe reader's texts, key and name are UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "connect/connect.hpp"
#include "text/text.hpp"
#include "json/pretty.hpp"
#include "json/reader.hpp"

namespace {

using vt::fuzz::check;
using vt::json::Value;

std::vector<std::string_view> split(std::string_view s, std::size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    auto nul = s.find('\0');
    if (nul == std::string_view::npos)
      break;
    out.push_back(s.substr(0, nul));
    s.remove_prefix(nul + 1);
  }
  out.push_back(s);
  out.resize(parts);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto parts = split(vt::fuzz::as_text(data, size), 4);
  std::optional<Value> root;
  if (!parts[0].empty()) {
    auto parsed = vt::json::parse(parts[0]);
    if (!parsed)
      return 0; // the caller refuses a file that is not JSON before merging
    root = std::move(parsed).value();
  }
  // Key and name come from a recipe the JSON reader read, so they are UTF-8.
  if (!vt::text::is_valid_utf8(parts[1]) || !vt::text::is_valid_utf8(parts[2]))
    return 0;
  const std::string merge_key(parts[1]);
  const std::string server_name(parts[2]);
  auto parsed_entry = vt::json::parse(parts[3]);
  const Value entry =
      parsed_entry ? std::move(parsed_entry).value() : Value(vt::text::from_utf8_lossy(parts[3]));

  auto merged = vt::app::merge_client_config_entry(root, merge_key, server_name, entry);
  const Value *section = root && root->is_object() ? root->find(merge_key) : nullptr;
  if (!merged) {
    check(!merged.error().display().empty(), "a refused merge has an error text");
    const bool bad_root = root && !root->is_object() && !root->is_null();
    const bool bad_section = section != nullptr && !section->is_object() && !section->is_null();
    check(merge_key.empty() || server_name.empty() || bad_root || bad_section,
          "a merge is refused only for a missing key or name or a non-object root or section");
    return 0;
  }

  const Value &out = merged->root;
  check(out.is_object(), "the merged root is an object");
  const Value *out_section = out.find(merge_key);
  check(out_section != nullptr && out_section->is_object(), "the section is an object");
  const Value *out_entry = out_section->find(server_name);
  check(out_entry != nullptr && *out_entry == entry, "the entry is filed under its name");

  const Value *before =
      section != nullptr && section->is_object() ? section->find(server_name) : nullptr;
  check(merged->changed == (before == nullptr || !(*before == entry)),
        "changed says whether the entry was there already");
  if (root && root->is_object()) {
    for (const auto &[k, v] : root->as_object()) {
      if (k == merge_key)
        continue;
      const Value *kept = out.find(k);
      check(kept != nullptr && *kept == v, "other members of the file are kept");
    }
    check(out.as_object().size() == root->as_object().size() + (section == nullptr ? 1 : 0),
          "no member is added but the section");
  }
  if (section != nullptr && section->is_object()) {
    for (const auto &[k, v] : section->as_object()) {
      if (k == server_name)
        continue;
      const Value *kept = out_section->find(k);
      check(kept != nullptr && *kept == v, "other entries of the section are kept");
    }
  }

  auto text = vt::app::client_config_text("client.json", out);
  if (!text) {
    check(text.error().get<vt::app::ConnectRecipeError::Json>() != nullptr,
          "a root too deep to write is a json error");
    auto unreadable = vt::json::parse(vt::json::write_pretty(out));
    check(!unreadable, "only a root the reader would refuse is not written");
    return 0;
  }
  check(*text == vt::json::write_pretty(out), "the file text is the pretty text");
  auto back = vt::json::parse(*text);
  check(back.ok(), "the rewritten file reads back", back ? "" : back.error());
  check(*back == out, "the rewritten file reads back as the merged value");
  return 0;
}
