#pragma once
// Device enrolment: a fresh device key, its proof of possession to the service, and the new
// session (key, device token, device details, user token, origin) stored in the session cache
// and the credential store.

#include <string_view>

#include "crypto/device_key.hpp"
#include "http/api_client.hpp"
#include "http/error.hpp"
#include "records/device_enroll.hpp"
#include "records/enroll_ui_result.hpp"
#include "signin/app_state.hpp"
#include "util/result.hpp"

namespace vt::app {

inline constexpr std::string_view kEnrollStepUp = "password_totp";
// Sent as the platform by every build, Windows included.
inline constexpr std::string_view kEnrollPlatform = "macos";

// The command: the origin normalised as a broker address, the user token trimmed, `stepUp`
// read but not used.
Result<records::EnrollUiResult> enroll_device_cmd(AppState& state, std::string_view origin,
                                                  std::string_view user_token,
                                                  std::string_view label, std::string_view step_up);

// Enrols with one API client for both requests, then replaces the whole cached session and
// writes it to the active slot, holding the cache lock across both.
Result<records::EnrollUiResult> enroll_and_store_device(std::string_view origin,
                                                        std::string_view user_token,
                                                        std::string_view label);

// GET /v1/user/session for the identity id (trimmed; blank is a Decode error), then POST
// /v1/user/devices/enroll with the public key and its signature over that id.
Result<records::DeviceEnrollResponse, http::HttpError>
enroll_device(http::ApiClient& client, std::string_view bearer, const crypto::DeviceKey& key,
              std::string_view label, std::string_view step_up);

} // namespace vt::app
