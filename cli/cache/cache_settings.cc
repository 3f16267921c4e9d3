// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/cache_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pdffolder {
namespace cache {

// Finds the default cache folder and turns option text into CacheSettings. ApplyCacheOption picks
// the parser by name and hands it the field itself; the parsers store a value only on success, so
// a bad one leaves the earlier setting in force. For the folder, an environment value that does
// not begin with a slash is passed over for the next source.
std::string DefaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/pdffolder";
  std::string home;
  const char* home_env = std::getenv("HOME");
  if (home_env != nullptr && home_env[0] == '/') {
    home = home_env;
  } else {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      // Copied here because pw_dir points into buffer, which ends with this block.
      home = found->pw_dir;
    }
  }
  if (home.empty()) return "";
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  // A home of "/" counts as empty here, giving "/.cache/pdffolder" without a doubled slash.
  return (home == "/" ? "" : home) + "/.cache/pdffolder";
}

bool ParseCacheSize(const std::string& text, int64_t* bytes, std::string* error) {
  // Digits, then at most a unit: a whole number, no sign, no fraction, no
  // exponent, no base (a size given as "0.5" or "1e-9" turned the cache off
  // where the user meant some size).
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  std::string unit = text.substr(digits);
  int shift = 0;
  if (!unit.empty()) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
    const size_t power = std::string("KMGT").find(letter);
    if (power != std::string::npos) {
      // The letter's place in "KMGT" gives the power of 1024: K shifts by 10, G, at index 2, by
      // 30.
      shift = 10 * static_cast<int>(power + 1);
      unit = unit.substr(1);
      // "iB" is accepted only after such a letter, so "5KiB" and "5B" pass but "5iB" does not.
      if (unit == "iB" || unit == "ib") unit.clear();
    }
    if (unit == "B" || unit == "b") unit.clear();
  }
  int64_t number = 0;
  // Eighteen digits stay below 10^18, which int64_t holds, so the loop below cannot overflow.
  // Leading zeros count towards the limit.
  bool ok = digits > 0 && unit.empty() && digits <= 18;
  for (size_t i = 0; ok && i < digits; ++i) number = number * 10 + (text[i] - '0');
  // Tested before shifting, as the product itself could overflow: with T the limit is INT64_MAX >>
  // 40, so 8388607T passes and 8388608T is refused.
  if (ok && number > (INT64_MAX >> shift)) ok = false;
  if (!ok) {
    *error = "a whole size such as 500M or 2G (K, M, G, T) is wanted, not \"" + text + "\"";
    return false;
  }
  *bytes = number << shift;
  return true;
}

bool ParseCacheSwitch(const std::string& text, bool* enabled, std::string* error) {
  if (text == "on" || text == "yes" || text == "1" || text == "true") {
    *enabled = true;
  } else if (text == "off" || text == "no" || text == "0" || text == "false") {
    *enabled = false;
  } else {
    *error = "on or off is wanted, not \"" + text + "\"";
    return false;
  }
  return true;
}

bool ApplyCacheOption(const std::string& name, const std::string& value, CacheSettings* settings,
                      std::string* error) {
  // Cleared first, so that text left from an earlier call cannot make an unknown name look like a
  // bad value.
  error->clear();
  if (name == "no-cache") {
    settings->enabled = false;
    return true;
  }
  if (name == "cache") return ParseCacheSwitch(value, &settings->enabled, error);
  if (name == "cache-size" || name == "cache_size") {
    return ParseCacheSize(value, &settings->max_bytes, error);
  }
  return false;
}

}  // namespace cache
}  // namespace pdffolder
