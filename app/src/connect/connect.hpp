#pragma once
// Connect recipes: fetched from the service and written into the JSON configuration files of
// local client applications. A file is only rewritten when its entry changes (how it is
// replaced: config_file.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/connect.hpp"
#include "util/result.hpp"
#include "json/value.hpp"

namespace vt::app {

class ConnectRecipeError {
public:
  struct Io {
    std::string path;
    std::string error; // the operating system's text
  };
  struct Json {
    std::string path;
    std::string message; // the reader's message with its line and column
  };
  struct InvalidRecipe {
    std::string text;
  };
  struct PathRefused {
    std::string text;
  };
  using Variant = std::variant<Io, Json, InvalidRecipe, PathRefused>;

  ConnectRecipeError(Io v) : v_(std::move(v)) {}            // NOLINT(google-explicit-constructor)
  ConnectRecipeError(Json v) : v_(std::move(v)) {}          // NOLINT(google-explicit-constructor)
  ConnectRecipeError(InvalidRecipe v) : v_(std::move(v)) {} // NOLINT(google-explicit-constructor)
  ConnectRecipeError(PathRefused v) : v_(std::move(v)) {}   // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return v_; }
  template <class T> const T* get() const { return std::get_if<T>(&v_); }

  // "io {}: {}", "json {}: {}", "invalid recipe: {}" or "path refused: {}".
  std::string display() const;

private:
  Variant v_;
};

// The trimmed text, refused when it is empty or holds ".." anywhere; nothing is expanded.
Result<std::string, ConnectRecipeError> validate_config_path(std::string_view config_path);

struct MergedConfig {
  json::Value root; // always an object
  bool changed = false;
};

// Files the entry under root[merge_key][server_name]. An absent or null root (or section)
// starts empty; any other non-object root or section is refused. `changed` is false only
// when an equal entry (kind-sensitive JSON equality) is already there.
Result<MergedConfig, ConnectRecipeError>
merge_client_config_entry(const std::optional<json::Value>& root, std::string_view merge_key,
                          std::string_view server_name, const json::Value& entry);

// The pretty text a file with this root is rewritten with; ConnectRecipeError::Json naming
// the path when the JSON reader could not read that text back (more than its 127 levels of
// arrays and objects, which a deep recipe entry filed two levels down can reach).
Result<std::string, ConnectRecipeError> client_config_text(std::string_view path,
                                                           const json::Value& root);

// Reads, merges and, when something changed, rewrites the file as pretty JSON through its
// temporary sibling (made afresh, flushed to disk, renamed over the file; an existing file
// keeps its mode and owner, a new one is 0600 in folders made 0700). A path that is a
// symbolic link is followed, and the file at its end is the one replaced. A path naming a
// pipe, device or socket is refused unopened. The row has an empty client_id, the path's
// text and the status "written" or "already_registered".
Result<records::ConnectClientResult, ConnectRecipeError>
write_client_config(const std::string& path, std::string_view merge_key,
                    std::string_view server_name, const json::Value& entry);

// One row per target in order; the first error ends the apply (files already written stay).
Result<std::vector<records::ConnectClientResult>, ConnectRecipeError>
apply_connect_recipe(const records::ConnectRecipe& recipe);

// GET /v1/user/connect/recipe with the resolved origin and user token.
Result<records::ConnectRecipe> connect_recipe_cmd(std::optional<std::string> origin,
                                                  std::optional<std::string> user_token);
// Fetches the recipe and applies it.
Result<std::vector<records::ConnectClientResult>>
connect_apply_cmd(std::optional<std::string> origin, std::optional<std::string> user_token);

} // namespace vt::app
