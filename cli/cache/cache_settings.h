// SPDX-License-Identifier: GPL-2.0-or-later
// What the tool's options and the mount's -o options say of the page cache,
// and where its folder is by default: all that the options need of the cache.
// Pure functions (DefaultCacheDir reads the environment and the password
// database).
#ifndef PDFFOLDER_CLI_CACHE_CACHE_SETTINGS_H_
#define PDFFOLDER_CLI_CACHE_CACHE_SETTINGS_H_

#include <cstdint>
#include <string>

namespace pdffolder {
namespace cache {

constexpr int64_t kDefaultMaxBytes = int64_t{1} << 30;

struct CacheSettings {
  bool enabled = true;
  std::string dir;  // the cache folder; empty: DefaultCacheDir()
  int64_t max_bytes = kDefaultMaxBytes;
  // Whether the pages of a PDF read from a pipe or standard input are kept:
  // such a file may be one decrypted for the moment, or one that is gone
  // after this command, so only when the user asks (--cache).
  bool keep_piped = false;
  // One document holds at most 1/document_share of the bound in force; 1
  // lets one document fill the cache.
  int document_share = 4;
};

// $XDG_CACHE_HOME/pdffolder, or $HOME/.cache/pdffolder (the password
// database's home when HOME is unset); empty when there is no home at all.
std::string DefaultCacheDir();

// A size as "1073741824", "512M", "1G", "800K": a whole number of bytes, or
// of KiB, MiB, GiB or TiB with the letter K, M, G or T (a trailing "B" or
// "iB" is allowed). 0 keeps nothing, which turns the cache off. False with a
// reason in *error for anything else: fractions, exponents, hexadecimal.
bool ParseCacheSize(const std::string& text, int64_t* bytes, std::string* error);
// "on"/"off" (also "yes"/"no", "1"/"0", "true"/"false"). False with a
// reason in *error otherwise.
bool ParseCacheSwitch(const std::string& text, bool* enabled, std::string* error);
// Applies one option as the tool and the mount spell it: "no-cache" (no
// value), "cache" (on/off), "cache-size" or "cache_size" (a size). False with
// a reason for a bad value; an unknown name is left alone and answers false
// with an empty *error.
bool ApplyCacheOption(const std::string& name, const std::string& value, CacheSettings* settings,
                      std::string* error);

}  // namespace cache
}  // namespace pdffolder

#endif  // PDFFOLDER_CLI_CACHE_CACHE_SETTINGS_H_
