#pragma once
// The certificate stores that clients verify servers against. Each set of roots is parsed once
// per process, on first use, and every client that trusts that set shares the one store.

#include <openssl/types.h>

#include <string_view>

namespace vt::http {

// The built-in roots (thread-safe; parsed by the first caller). Null if none could be read.
X509_STORE* builtin_trust_store();

// The roots of `pem` alone, or the built-in roots and those of `pem`: for tests and the
// benchmark, which bring a root of their own.
X509_STORE* trust_store(std::string_view pem, bool with_builtin);

} // namespace vt::http
