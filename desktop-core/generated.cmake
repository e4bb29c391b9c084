# Build-time inputs of the core library.
#
# Trust anchors: the Mozilla root certificates that Debian's ca-certificates package ships
# (/usr/share/ca-certificates/mozilla) are compiled into the binary. The combined bundle in
# /etc/ssl/certs also holds whatever CAs the build machine's administrator added locally, which
# must not become trust anchors of the product, so it is not used.
#
# Included from desktop-core/CMakeLists.txt this file wires up the generation step; run with
# `cmake -P` it does the generating (CERTS_DIR in, OUT out).

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB certs "${CERTS_DIR}/*.crt")
  list(SORT certs)
  set(body "")
  set(count 0)
  foreach(cert IN LISTS certs)
    file(READ "${cert}" pem)
    string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" at)
    if(at EQUAL -1)
      continue()
    endif()
    string(FIND "${pem}" ")pem\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "unexpected text in ${cert}")
    endif()
    get_filename_component(name "${cert}" NAME)
    string(APPEND body "    // ${name}\n    R\"pem(${pem})pem\",\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "no root certificates found in ${CERTS_DIR}")
  endif()
  file(WRITE "${OUT}.tmp"
"// Generated at build time from ${CERTS_DIR}; do not edit.
#include <string>
#include <string_view>

#include \"http/trust_anchors.hpp\"

namespace vt::http {
namespace {
// One literal per certificate keeps every literal well under the compilers' length limits.
const char* const kRoots[] = {
${body}};
}  // namespace

std::string_view builtin_trust_anchors() {
  static const std::string bundle = [] {
    std::string all;
    for (const char* pem : kRoots) {
      all += pem;
      all += '\\n';
    }
    return all;
  }();
  return bundle;
}

}  // namespace vt::http
")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

set(VANTREL_CA_CERTS_DIR /usr/share/ca-certificates/mozilla CACHE PATH
  "Folder of PEM root certificates compiled in as the HTTP client's trust anchors")
file(GLOB vantrel_ca_certs CONFIGURE_DEPENDS "${VANTREL_CA_CERTS_DIR}/*.crt")
if(NOT vantrel_ca_certs)
  message(FATAL_ERROR "no root certificates in ${VANTREL_CA_CERTS_DIR} (install ca-certificates)")
endif()
set(vantrel_ca_source ${CMAKE_CURRENT_BINARY_DIR}/generated/trust_anchors.cpp)
add_custom_command(
  OUTPUT ${vantrel_ca_source}
  COMMAND ${CMAKE_COMMAND} -DCERTS_DIR=${VANTREL_CA_CERTS_DIR} -DOUT=${vantrel_ca_source}
    -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE} ${vantrel_ca_certs}
  COMMENT "Compiling in the root certificates of ${VANTREL_CA_CERTS_DIR}"
  VERBATIM)
target_sources(vantrel_core PRIVATE ${vantrel_ca_source})
