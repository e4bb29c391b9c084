/*
 * Runs the shared credential store contract against the in-memory manager, each factory call
 * making a new one.
 */
#include "credential_store_contract.hpp"
#include "keychain/backends/memory/memory_credential_manager.hpp"

namespace vt::keychain::testing {

INSTANTIATE_TEST_SUITE_P(Memory, CredentialStoreContract,
                         ::testing::Values(CredentialStoreFactory{
                             [] { return std::make_shared<MemoryCredentialManager>(); }}));

}  // namespace vt::keychain::testing
