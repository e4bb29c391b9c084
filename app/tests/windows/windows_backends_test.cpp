// Runs under wine (or on Windows): the Credential Manager backend against the real
// Credential Manager API, the OS random source, and the resources linked into this program.
// Prints "N passed, M failed" and exits non-zero on any failure.

#include <windows.h>
// windows.h first: these need its types.
#include <wincred.h>
#include <winver.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/os_random.hpp"
#include "crypto/windows/os_random_windows.hpp"
#include "keychain/credential_manager.hpp"

namespace {

using vt::keychain::CredentialManager;
using vt::keychain::CredentialRecord;
using vt::keychain::SecretBytes;

// These are totals over all cases, which wmain prints; g_case_ok holds the verdict of the case now
// running.
int g_passed = 0;
int g_failed = 0;
bool g_case_ok = true;

// A failed check is printed and marks the case failed, but it does not stop the case, so the later
// checks in that case still run.
void check(bool ok, const char *what, int line) {
  if (!ok) {
    std::printf("  check failed (line %d): %s\n", line, what);
    g_case_ok = false;
  }
}
// The condition's source text and its line are passed along, so the printed failure points at the
// check that failed.
#define CHECK(cond) check((cond), #cond, __LINE__)

// Resets the verdict before running the body, then counts the case exactly once, as passed or as
// failed.
void run_case(const char *name, const std::function<void()> &body) {
  g_case_ok = true;
  body();
  std::printf("%s %s\n", g_case_ok ? "PASS" : "FAIL", name);
  (g_case_ok ? g_passed : g_failed)++;
}

std::vector<std::uint8_t> utf16le(const std::u16string &text) {
  std::vector<std::uint8_t> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

std::vector<std::uint8_t> bytes_of(const SecretBytes &blob) {
  return {blob.data(), blob.data() + blob.size()};
}

CredentialRecord record_for(const std::string &slot, const std::vector<std::uint8_t> &value) {
  CredentialRecord record;
  // This is the same slot-plus-suffix name that credential_cases computes on its own as target.
  record.target_name = slot + ".ca.vantrel.desktop";
  record.user_name = slot;
  record.comment = vt::keychain::kCredentialComment;
  record.blob = SecretBytes(value.data(), value.size());
  return record;
}

// Each byte becomes one wide character, so the result equals the UTF-16 form only for ASCII text.
std::wstring wide_ascii(const std::string &text) { return {text.begin(), text.end()}; }

void credential_cases() {
  // The store the app picks on Windows.
  const auto store = vt::keychain::default_credential_manager();
  const std::string slot = "active-session-v1";
  const std::string target = slot + ".ca.vantrel.desktop";
  // Clears anything an earlier run left behind; the result is ignored because nothing may be
  // there.
  store->remove(target);

  run_case("missing credential reads and deletes as not found", [&] {
    SecretBytes blob;
    // A name that was never written must give 1168 from both read and remove.
    CHECK(store->read("never-written.ca.vantrel.desktop", blob) == 1168);
    CHECK(store->remove("never-written.ca.vantrel.desktop") == 1168);
  });

  run_case("written record reads back exactly, with the record's fields", [&] {
    const auto value = utf16le(u"  {\"origin\":\"https://x\"}\n");
    CHECK(store->write(record_for(slot, value)) == 0);
    SecretBytes blob;
    CHECK(store->read(target, blob) == 0);
    CHECK(bytes_of(blob) == value);

    // The record as the system holds it.
    PCREDENTIALW cred = nullptr;
    // Reads the record straight from the system, bypassing the store, to check the fields the
    // store set. CHECK does not end the case, so a failed read returns early before cred is used.
    CHECK(CredReadW(wide_ascii(target).c_str(), CRED_TYPE_GENERIC, 0, &cred));
    if (cred == nullptr)
      return;
    CHECK(cred->Type == CRED_TYPE_GENERIC);
    CHECK(cred->Persist == CRED_PERSIST_ENTERPRISE);
    CHECK(cred->Flags == 0);
    CHECK(cred->AttributeCount == 0);
    CHECK(cred->TargetName != nullptr && wide_ascii(target) == cred->TargetName);
    CHECK(cred->UserName != nullptr && wide_ascii(slot) == cred->UserName);
    CHECK(cred->Comment != nullptr &&
          wide_ascii(vt::keychain::kCredentialComment) == cred->Comment);
    // An unset alias may come back as null or as an empty string, and both are accepted.
    CHECK(cred->TargetAlias == nullptr || cred->TargetAlias[0] == L'\0');
    CredFree(cred);
  });

  run_case("overwrite replaces the value", [&] {
    const auto longer = utf16le(u"second value, longer than the first one was");
    const auto shorter = utf16le(u"3");
    SecretBytes blob;
    // Writing the longer value first and the shorter one second checks that no tail of the old
    // blob survives the overwrite.
    CHECK(store->write(record_for(slot, longer)) == 0);
    CHECK(store->read(target, blob) == 0 && bytes_of(blob) == longer);
    CHECK(store->write(record_for(slot, shorter)) == 0);
    CHECK(store->read(target, blob) == 0 && bytes_of(blob) == shorter);
  });

  run_case("delete twice: gone, then not found", [&] {
    CHECK(store->write(record_for(slot, utf16le(u"x"))) == 0);
    CHECK(store->remove(target) == 0);
    // The second remove finds nothing and must give the same code as a name that was never
    // written.
    CHECK(store->remove(target) == 1168);
    SecretBytes blob;
    CHECK(store->read(target, blob) == 1168);
  });

  run_case("2560-byte blob and empty blob are stored", [&] {
    // 1280 UTF-16 units give 2560 bytes. The first and last units are non-ASCII, so both ends of
    // the blob carry non-zero high bytes.
    std::u16string text(1280, u'a');
    text[0] = u'\u00e9';
    text[1279] = u'\u4e2d';
    const auto full = utf16le(text);
    CHECK(full.size() == 2560);
    SecretBytes blob;
    CHECK(store->write(record_for(slot, full)) == 0);
    CHECK(store->read(target, blob) == 0 && bytes_of(blob) == full);
    // An empty value must still create a record, and that record must read back as an empty blob.
    CHECK(store->write(record_for(slot, {})) == 0);
    CHECK(store->read(target, blob) == 0 && blob.empty());
    store->remove(target);
  });

  run_case("a blob another program wrote with an odd byte count comes back unchanged", [&] {
    const std::wstring wtarget = wide_ascii(target);
    // Three bytes cannot be whole UTF-16 units. The store must return them exactly as written,
    // without trimming or padding.
    std::array<BYTE, 3> odd = {0x41, 0x00, 0x42};
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<LPWSTR>(wtarget.c_str());
    cred.CredentialBlobSize = odd.size();
    cred.CredentialBlob = odd.data();
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Written through the system directly, as another program would write it, with a persistence
    // different from the enterprise one the store's own records are checked for.
    CHECK(CredWriteW(&cred, 0));
    SecretBytes blob;
    CHECK(store->read(target, blob) == 0);
    CHECK(bytes_of(blob) == std::vector<std::uint8_t>(odd.begin(), odd.end()));
    store->remove(target);
  });

  run_case("non-ASCII target and user names reach the system as UTF-16", [&] {
    // The slot is held as UTF-8 bytes, while wide_target spells the same characters in UTF-16.
    // Finding the record under wide_target shows that the store converted the name.
    const std::string id_slot = "identity-session-v1::zo\xc3\xab \xe4\xb8\xad";
    const std::wstring wide_target = L"identity-session-v1::zo\u00eb \u4e2d.ca.vantrel.desktop";
    const auto value = utf16le(u"v");
    CHECK(store->write(record_for(id_slot, value)) == 0);
    PCREDENTIALW cred = nullptr;
    CHECK(CredReadW(wide_target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
    if (cred != nullptr) {
      CHECK(cred->UserName != nullptr &&
            std::wstring(L"identity-session-v1::zo\u00eb \u4e2d") == cred->UserName);
      CredFree(cred);
    }
    // Removing by the UTF-8 name must find the record again, which shows that read, write and
    // remove convert names the same way.
    CHECK(store->remove(id_slot + ".ca.vantrel.desktop") == 0);
  });

  run_case("a failed write reports an error and keeps the old value", [&] {
    const auto old_value = utf16le(u"kept");
    CHECK(store->write(record_for(slot, old_value)) == 0);
    CredentialRecord bad = record_for(slot, old_value);
    // A name that is not valid UTF-8 must be refused before anything is written.
    bad.target_name = "bad\xff.ca.vantrel.desktop"; // not UTF-8
    CHECK(store->write(bad) != 0);
    CredentialRecord bad_type = record_for(slot, utf16le(u"new"));
    bad_type.type = 99; // refused by the system itself
    // The system's own error code must reach the caller unchanged.
    CHECK(store->write(bad_type) == ERROR_INVALID_PARAMETER);
    SecretBytes blob;
    // Neither of the failed writes may have changed the stored value.
    CHECK(store->read(target, blob) == 0 && bytes_of(blob) == old_value);
    store->remove(target);
  });
}

// A source that always fails. It drives fill_from's fallback here and its fatal path in the child
// process.
bool failing_fill(std::uint8_t *, unsigned long) { return false; }

void random_cases(const wchar_t *self) {
  run_case("two draws of 32 random bytes differ", [] {
    std::array<std::uint8_t, 32> a{}, b{};
    vt::crypto::os_random_fill(a);
    vt::crypto::os_random_fill(b);
    // Equal draws, or a draw of all zeros, would mean the source did not fill the buffer.
    CHECK(a != b);
    CHECK(std::any_of(a.begin(), a.end(), [](std::uint8_t x) { return x != 0; }));
  });

  run_case("each source fills on its own; a failing first source falls back", [] {
    std::array<std::uint8_t, 32> a{}, b{}, c{};
    CHECK(vt::crypto::detail::bcrypt_fill(a.data(), a.size()));
    CHECK(vt::crypto::detail::rtl_gen_random_fill(b.data(), b.size()));
    // With the first source failing, only the second source can have filled c.
    vt::crypto::detail::fill_from(c, failing_fill, vt::crypto::detail::rtl_gen_random_fill);
    const std::array<std::uint8_t, 32> zero{};
    CHECK(a != zero && b != zero && c != zero && a != b && b != c);
  });

  run_case("both sources failing ends the process", [self] {
    // Runs this same program in a child mode where both sources fail, because that failure ends
    // whichever process it happens in.
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --both-sources-fail";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    CHECK(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                         &pi));
    if (pi.hProcess == nullptr)
      return;
    // Waits up to 60 seconds for the child; a timeout fails this check.
    CHECK(WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0);
    DWORD code = 0;
    CHECK(GetExitCodeProcess(pi.hProcess, &code));
    // STILL_ACTIVE would mean the child never exited, and 42 would mean fill_from returned after
    // both sources failed. Any other non-zero code counts as the process having been ended.
    CHECK(code != 0 && code != STILL_ACTIVE && code != 42);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  });
}

std::wstring version_string(const std::vector<BYTE> &info, const wchar_t *name) {
  // Only this one string table block is searched. A value stored under any other block reads as
  // missing.
  std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  void *value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &len) || value == nullptr)
    return L"?";
  return static_cast<const wchar_t *>(value);
}

void resource_cases(const wchar_t *self) {
  run_case("the linked resources read back through the system", [self] {
    DWORD handle = 0;
    // Reads the version information of this program's own file, whose path wmain supplies.
    const DWORD size = GetFileVersionInfoSizeW(self, &handle);
    CHECK(size > 0);
    std::vector<BYTE> info(size);
    CHECK(GetFileVersionInfoW(self, 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    // The root path "\\" yields the fixed-size version block.
    CHECK(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &len));
    if (fixed != nullptr) {
      CHECK(fixed->dwFileVersionMS == 0x00000001 && fixed->dwFileVersionLS == 0x00010000);
      CHECK(fixed->dwProductVersionMS == 0x00000001 && fixed->dwProductVersionLS == 0x00010000);
      CHECK(fixed->dwFileOS == VOS_NT_WINDOWS32 && fixed->dwFileType == VFT_APP);
      CHECK(fixed->dwFileFlags == 0);
    }
    CHECK(version_string(info, L"CompanyName") == L"vantrel");
    CHECK(version_string(info, L"FileDescription") == L"Vantrel Desktop");
    CHECK(version_string(info, L"ProductVersion") == L"0.1.1");

    HMODULE module = GetModuleHandleW(nullptr);
    CHECK(FindResourceExW(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512),
                          MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) != nullptr);
    // Loads the icon with the same id at 256 by 256 and frees the handle right away.
    HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, 256, 256, 0);
    CHECK(icon != nullptr);
    if (icon != nullptr)
      DestroyIcon(static_cast<HICON>(icon));
  });
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  // Child mode for the fatal-failure case; it must never reach its return.
  if (argc > 1 && std::wstring(argv[1]) == L"--both-sources-fail") {
    std::array<std::uint8_t, 32> out{};
    vt::crypto::detail::fill_from(out, failing_fill, failing_fill);
    return 42; // only reached if the failure was not fatal
  }
  wchar_t self[MAX_PATH] = {};
  // The program needs its own path both to relaunch itself and to read its version resources.
  GetModuleFileNameW(nullptr, self, MAX_PATH);

  credential_cases();
  random_cases(self);
  resource_cases(self);

  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  // Any failed case makes the exit code 1.
  return g_failed == 0 ? 0 : 1;
}
