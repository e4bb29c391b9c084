/*
 * Enrols this device with the broker and stores the resulting session. enroll_device_cmd
 * normalises the origin and trims the token, then calls enroll_and_store_device. That function
 * generates a device key, runs enroll_device's two requests over one API client, and writes the
 * key, tokens, origin and device details into the session cache and the active keychain slot. The
 * local copies of the encoded key and of the encoded pack are wiped once they are no longer
 * needed.
 */
#include "signin/enroll.hpp"

#include <string>
#include <utility>

#include "crypto/wipe.hpp"
#include "keychain/command_scope.hpp"
#include "keychain/keychain.hpp"
#include "oauth/request.hpp"
#include "records/account.hpp"
#include "session/session_cache.hpp"
#include "session/session_pack.hpp"
#include "text/text.hpp"

namespace vt::app {

Result<records::EnrollUiResult> enroll_device_cmd(AppState&, std::string_view origin,
                                                  std::string_view user_token,
                                                  std::string_view label, std::string_view) {
  auto normalised = oauth::normalize_broker_url(origin);
  // A normalisation failure returns its display text before any request is sent.
  if (!normalised)
    return err(normalised.error().display());
  return enroll_and_store_device(*normalised, text::trim(user_token), label);
}

Result<records::DeviceEnrollResponse, http::HttpError>
enroll_device(http::ApiClient& client, std::string_view bearer, const crypto::DeviceKey& key,
              std::string_view label, std::string_view step_up) {
  // The session supplies the identity id that the proof-of-possession signature binds the key to;
  // any HTTP error here passes through unchanged.
  auto session = client.get_json<records::UserSession>("/v1/user/session", bearer);
  if (!session)
    return err(std::move(session).error());
  const std::string_view identity = text::trim(session->identity_id);
  if (identity.empty())
    return err(http::HttpError(http::HttpError::Decode{"user session missing identity_id"}));

  records::DeviceEnrollRequest request;
  request.public_key_spki_b64 = crypto::encode_public_key_spki(key);
  // The signature covers the identity and the very SPKI text that is sent, so the key must be
  // encoded before it is signed.
  request.pop_signature =
      crypto::enrollment_pop_signature(key, identity, request.public_key_spki_b64);
  request.device_label = std::string(label);
  request.platform = std::string(kEnrollPlatform);
  request.step_up = std::string(step_up);
  request.enclave_backed = false;
  return client.send_json<records::DeviceEnrollResponse>(
      http::Method::Post, "/v1/user/devices/enroll", bearer, request);
}

Result<records::EnrollUiResult> enroll_and_store_device(std::string_view origin,
                                                        std::string_view user_token,
                                                        std::string_view label) {
  auto client = http::ApiClient::new_client(std::string(origin), http::build_http_client());
  // The key is fresh on every call, so a repeated enrolment registers a different key.
  const crypto::DeviceKey key = crypto::generate_device_key();
  auto answer = enroll_device(client, user_token, key, label, kEnrollStepUp);
  // No local state has changed when this returns.
  if (!answer)
    return err(answer.error().display());

  std::string key_text = crypto::encode_device_key(key);
  const std::string meta = answer->stored_device_meta();
  const keychain::CommandScope store_scope;
  // The cache is loaded before it is replaced; key_text is wiped on this and on every later early
  // return.
  if (auto loaded = ensure_session_cache(); !loaded) {
    crypto::secure_wipe_text(key_text);
    return err(std::move(loaded).error());
  }

  {
    // Held across the cache update and the slot write, so both change together.
    auto cache = init_session_cache().lock();
    if (cache.poisoned()) {
      crypto::secure_wipe_text(key_text);
      return err(std::string(kSessionCachePoisoned));
    }
    // An existing pack is updated in place, and fields not assigned below keep their values.
    if (!cache->has_value())
      cache->emplace();
    SessionPack& pack = **cache;
    pack.user_token = std::string(user_token);
    pack.origin = std::string(text::trim(origin));
    pack.device_key_b64 = key_text;
    pack.device_token = answer->device_token;
    pack.device_meta = meta;
    // The pack holds its own copy of the key text, so only the local copy is wiped.
    crypto::secure_wipe_text(key_text);

    auto encoded = encode_session_pack(pack);
    if (!encoded)
      return err(std::move(encoded).error());
    // This is written while the cache lock is still held; the encoded text is wiped whether or not
    // the write succeeded.
    auto written = keychain::keychain_set(keychain::ACTIVE_SESSION_SLOT, *encoded);
    crypto::secure_wipe_text(*encoded);
    if (!written)
      return err(std::move(written).error());
  }
  // The UI result is built from the enrol response, not from the stored pack.
  return answer->to_ui_result();
}

} // namespace vt::app
