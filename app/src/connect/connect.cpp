/*
 * Fetches a connect recipe from the user API and applies it by merging one server entry into each
 * listed client's JSON configuration file. connect_apply_cmd runs fetch_recipe, then
 * apply_connect_recipe, which checks each client's path with validate_config_path and hands it to
 * write_client_config. That resolves links, reads the file and merges the entry with
 * merge_client_config_entry; only when something changed does it create missing folders, serialise
 * and replace the file. The first error stops the run, and files already written stay written.
 */
#include "connect/connect.hpp"

#include <algorithm>
#include <utility>

#include "account/account_commands.hpp"
#include "connect/config_file.hpp"
#include "http/api_client.hpp"
#include "text/text.hpp"
#include "json/pretty.hpp"
#include "json/reader.hpp"

namespace vt::app {

namespace {

constexpr std::string_view kRecipePath = "/v1/user/connect/recipe";

ConnectRecipeError invalid_recipe(std::string_view text) {
  return ConnectRecipeError::InvalidRecipe{std::string(text)};
}

// client_id and detail are left empty for the caller to fill.
records::ConnectClientResult row(const std::string& path, std::string_view status) {
  records::ConnectClientResult r;
  r.config_path = path;
  r.status = std::string(status);
  return r;
}

Result<records::ConnectRecipe> fetch_recipe(const std::optional<std::string>& origin,
                                            const std::optional<std::string>& user_token) {
  // resolve_user_plane settles the origin and user token; its error and any request error are
  // returned as text.
  auto plane = resolve_user_plane(origin, user_token);
  if (!plane)
    return err(std::move(plane).error());
  auto api = http::ApiClient::new_client(std::move(plane->origin), http::build_http_client());
  auto recipe = api.get_json<records::ConnectRecipe>(kRecipePath, plane->token);
  if (!recipe)
    return err(recipe.error().display());
  return std::move(recipe).value();
}

} // namespace

std::string ConnectRecipeError::display() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return "io " + e.path + ": " + e.error; }
    std::string operator()(const Json& e) const { return "json " + e.path + ": " + e.message; }
    std::string operator()(const InvalidRecipe& e) const { return "invalid recipe: " + e.text; }
    std::string operator()(const PathRefused& e) const { return "path refused: " + e.text; }
  };
  // Each variant becomes a prefix naming its kind followed by its text, e.g. "path refused: empty
  // config path".
  return std::visit(Visitor{}, v_);
}

Result<std::string, ConnectRecipeError> validate_config_path(std::string_view config_path) {
  const std::string_view trimmed = text::trim(config_path);
  if (trimmed.empty())
    return err(ConnectRecipeError::PathRefused{"empty config path"});
  // Any ".." in the text is refused, even inside a name such as "a..b"; otherwise the trimmed path
  // is used as given.
  if (trimmed.find("..") != std::string_view::npos)
    return err(ConnectRecipeError::PathRefused{"path must not contain .."});
  return std::string(trimmed);
}

Result<MergedConfig, ConnectRecipeError>
merge_client_config_entry(const std::optional<json::Value>& root, std::string_view merge_key,
                          std::string_view server_name, const json::Value& entry) {
  if (merge_key.empty() || server_name.empty())
    return err(invalid_recipe("merge_key and server_name required"));
  json::Object members;
  // A missing root, or a JSON null, starts from an empty object; any other non-object is refused
  // rather than replaced.
  if (root && root->is_object()) {
    members = root->as_object();
  } else if (root && !root->is_null()) {
    return err(invalid_recipe("client config root must be a JSON object"));
  }
  auto section = members.find(merge_key);
  if (section == members.end()) {
    section = members.emplace(std::string(merge_key), json::Object{}).first;
  } else if (section->second.is_null()) {
    section->second = json::Object{};
  } else if (!section->second.is_object()) {
    // Overwriting it would lose whatever the client keeps there.
    return err(invalid_recipe("client config section " + std::string(merge_key) +
                              " must be a JSON object"));
  }
  json::Object& servers = section->second.as_object();
  auto existing = servers.find(server_name);
  // Comparing before the insert tells whether the file needs writing: an entry equal to the one
  // stored leaves changed false.
  const bool changed = existing == servers.end() || !(existing->second == entry);
  servers.insert_or_assign(std::string(server_name), entry);
  return MergedConfig{json::Value(std::move(members)), changed};
}

namespace {

// Levels of arrays and objects in a value; 0 for a scalar.
std::size_t nesting_depth(const json::Value& v) {
  std::size_t inner = 0;
  if (v.is_array()) {
    for (const auto& e : v.as_array())
      inner = std::max(inner, nesting_depth(e));
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.as_object())
      inner = std::max(inner, nesting_depth(e));
  } else {
    return 0;
  }
  return inner + 1;
}

// The most levels the JSON reader reads.
constexpr std::size_t kReadableDepth = 127;

} // namespace

Result<std::string, ConnectRecipeError> client_config_text(std::string_view path,
                                                           const json::Value& root) {
  // Refusing a root deeper than the reader accepts keeps a file from being written that could not
  // be parsed back on the next merge; {"a":[1]}, for example, has depth 2.
  if (nesting_depth(root) > kReadableDepth)
    return err(ConnectRecipeError::Json{std::string(path), "recursion limit exceeded"});
  return json::write_pretty(root);
}

Result<records::ConnectClientResult, ConnectRecipeError>
write_client_config(const std::string& path, std::string_view merge_key,
                    std::string_view server_name, const json::Value& entry) {
  auto file = resolve_config_target(path);
  if (!file)
    return err(std::move(file).error());
  auto existing = read_config_file(*file);
  if (!existing)
    return err(std::move(existing).error());
  std::optional<json::Value> root;
  std::optional<FileOwnership> ownership;
  if (*existing) {
    const ConfigFile& current = **existing;
    // An empty or whitespace-only file is merged as if absent, but its mode and owner are still
    // kept for the rewrite.
    if (!text::is_blank(current.text)) {
      auto parsed = json::parse(current.text);
      if (!parsed)
        return err(ConnectRecipeError::Json{path, std::move(parsed).error()});
      root = std::move(parsed).value();
    }
    ownership = current.ownership;
  }

  auto merged = merge_client_config_entry(root, merge_key, server_name, entry);
  if (!merged)
    return err(std::move(merged).error());
  // Nothing on disk is touched when the entry is already there, not even missing parent folders.
  if (!merged->changed)
    return row(path, "already_registered");

  if (auto folders = create_parent_folders(*file); !folders)
    return err(std::move(folders).error());
  auto text = client_config_text(path, merged->root);
  if (!text)
    return err(std::move(text).error());
  // ownership is empty for a new file, which the replacement then creates with mode 0600.
  if (auto replaced = replace_config_file(*file, *text, ownership); !replaced)
    return err(std::move(replaced).error());
  return row(path, "written");
}

Result<std::vector<records::ConnectClientResult>, ConnectRecipeError>
apply_connect_recipe(const records::ConnectRecipe& recipe) {
  if (!recipe.entry.is_object())
    return err(invalid_recipe("recipe.entry must be a JSON object"));
  std::vector<records::ConnectClientResult> rows;
  rows.reserve(recipe.clients.size());
  for (const records::ConnectClientTarget& target : recipe.clients) {
    // An empty format counts as JSON; any other format produces a skipped row and the loop goes
    // on.
    if (!target.format.empty() && target.format != "json") {
      records::ConnectClientResult skipped = row(target.config_path, "skipped");
      skipped.client_id = target.id;
      skipped.detail = "format " + target.format + " not supported by Desktop yet";
      rows.push_back(std::move(skipped));
      continue;
    }
    auto path = validate_config_path(target.config_path);
    // A refused path ends the whole run, leaving earlier clients' files as already written.
    if (!path)
      return err(std::move(path).error());
    auto written = write_client_config(*path, target.merge_key, target.server_name, recipe.entry);
    if (!written)
      return err(std::move(written).error());
    written->client_id = target.id;
    rows.push_back(std::move(written).value());
  }
  return rows;
}

Result<records::ConnectRecipe> connect_recipe_cmd(std::optional<std::string> origin,
                                                  std::optional<std::string> user_token) {
  return fetch_recipe(origin, user_token);
}

Result<std::vector<records::ConnectClientResult>>
connect_apply_cmd(std::optional<std::string> origin, std::optional<std::string> user_token) {
  auto recipe = fetch_recipe(origin, user_token);
  if (!recipe)
    return err(std::move(recipe).error());
  auto rows = apply_connect_recipe(*recipe);
  // Recipe errors are turned into display text, the same plain error type that fetch_recipe
  // returns.
  if (!rows)
    return err(rows.error().display());
  return std::move(rows).value();
}

} // namespace vt::app
