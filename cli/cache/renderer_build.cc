// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/cache/renderer_build.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "cli/cache/digest.h"
#include "cli/cache/file_io.h"

namespace pdffolder {
namespace cache {

namespace {

// The loaded objects, as dl_iterate_phdr shows them, with the names they
// need: the add-on's own libraries are those it needs, and theirs.
struct LoadedObject {
  std::string path;
  std::string soname;  // its DT_SONAME, else the base of its path
  std::string build_id;
  std::vector<std::string> needed;
};

struct LoadedObjects {
  std::vector<LoadedObject> objects;
};

std::string BuildIdOf(const struct dl_phdr_info* info) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr);
    const uint8_t* end = at + header.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof(note));
      const uint8_t* name = at + sizeof(note);
      const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0 && note.n_descsz > 0) {
        return HexOf(desc, note.n_descsz);
      }
      at = next;
    }
  }
  return "";
}

// The names in the object's dynamic section: those it needs, and its own.
void ReadDynamicNames(const struct dl_phdr_info* info, LoadedObject* object) {
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_DYNAMIC) continue;
    const ElfW(Dyn)* dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
    uintptr_t strings = 0;
    std::vector<uintptr_t> needed;
    intptr_t soname = -1;
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      if (dyn->d_tag == DT_STRTAB) strings = dyn->d_un.d_ptr;
      if (dyn->d_tag == DT_NEEDED) needed.push_back(dyn->d_un.d_val);
      if (dyn->d_tag == DT_SONAME) soname = static_cast<intptr_t>(dyn->d_un.d_val);
    }
    // The loader relocates the table's addresses in place where the table is
    // writable, and leaves them as offsets where it is not.
    if (strings != 0 && strings < info->dlpi_addr) strings += info->dlpi_addr;
    if (strings == 0) return;
    for (const uintptr_t offset : needed) {
      object->needed.push_back(reinterpret_cast<const char*>(strings + offset));
    }
    if (soname >= 0) object->soname = reinterpret_cast<const char*>(strings + soname);
    return;
  }
}

int CollectObjects(struct dl_phdr_info* info, size_t /*size*/, void* data) {
  LoadedObjects* loaded = static_cast<LoadedObjects*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;  // the program
  LoadedObject object;
  object.path = info->dlpi_name;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  object.soname = slash != nullptr ? slash + 1 : info->dlpi_name;
  object.build_id = BuildIdOf(info);
  ReadDynamicNames(info, &object);
  loaded->objects.push_back(std::move(object));
  return 0;
}

// A library without a build-id: its file's identity stands for its build.
std::string FileStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "unknown";
  return "file " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

// "soname=build-id;..." for every library that the object at root needs,
// and those they need, sorted.
std::string LibrariesOf(const LoadedObjects& loaded, size_t root) {
  std::map<std::string, size_t> by_name;
  for (size_t i = 0; i < loaded.objects.size(); ++i) {
    const LoadedObject& object = loaded.objects[i];
    by_name.emplace(object.soname, i);
    const size_t slash = object.path.rfind('/');
    by_name.emplace(slash == std::string::npos ? object.path : object.path.substr(slash + 1), i);
  }
  std::set<size_t> seen = {root};
  std::vector<size_t> todo = {root};
  std::set<std::string> parts;
  while (!todo.empty()) {
    const LoadedObject& object = loaded.objects[todo.back()];
    todo.pop_back();
    for (const std::string& name : object.needed) {
      const auto found = by_name.find(name);
      if (found == by_name.end()) {
        parts.insert(name + "=not loaded");
        continue;
      }
      if (!seen.insert(found->second).second) continue;
      todo.push_back(found->second);
      const LoadedObject& library = loaded.objects[found->second];
      parts.insert(library.soname + "=" +
                   (library.build_id.empty() ? FileStamp(library.path) : library.build_id));
    }
  }
  std::string text;
  for (const std::string& part : parts) text += part + ";";
  return text;
}

// fontconfig's font set as the add-on's poppler finds it: asked of the
// fontconfig that the add-on loaded (none loaded: no fonts to depend on).
// The functions are looked up rather than linked: the tool itself needs no
// fontconfig.
struct FcFontSetView {
  int nfont;
  int sfont;
  void** fonts;
};

struct FontConfig {
  using GetStrings = void* (*)(void*);
  void* (*get_current)() = nullptr;
  FcFontSetView* (*get_fonts)(void*, int) = nullptr;
  GetStrings config_files = nullptr;
  GetStrings font_dirs = nullptr;
  const char* (*next_string)(void*) = nullptr;
  void (*done_strings)(void*) = nullptr;
  int (*get_string)(void*, const char*, int, const char**) = nullptr;
  int (*get_integer)(void*, const char*, int, int*) = nullptr;

  template <typename F>
  void Find(void* library, const char* name, F* function) {
    *function = reinterpret_cast<F>(dlsym(library, name));
  }
  // Whether every function is there.
  bool Load(void* library) {
    Find(library, "FcConfigGetCurrent", &get_current);
    Find(library, "FcConfigGetFonts", &get_fonts);
    Find(library, "FcConfigGetConfigFiles", &config_files);
    Find(library, "FcConfigGetFontDirs", &font_dirs);
    Find(library, "FcStrListNext", &next_string);
    Find(library, "FcStrListDone", &done_strings);
    Find(library, "FcPatternGetString", &get_string);
    Find(library, "FcPatternGetInteger", &get_integer);
    return get_current != nullptr && get_fonts != nullptr && config_files != nullptr &&
           font_dirs != nullptr && next_string != nullptr && done_strings != nullptr &&
           get_string != nullptr && get_integer != nullptr;
  }
};

// What matches a font's name to a file (the configuration), which files
// there are (the font folders, whose times change when one is added,
// removed or replaced), and the fonts themselves.
std::string FontSetText(const FontConfig& fc, void* config) {
  std::string text = "fontconfig";
  for (FontConfig::GetStrings list_of : {fc.config_files, fc.font_dirs}) {
    void* list = list_of(config);
    if (list == nullptr) continue;
    while (const char* path = fc.next_string(list))
      text += "\n" + std::string(path) + " " + FileStamp(path);
    fc.done_strings(list);
  }
  constexpr int kMatch = 0;       // FcResultMatch
  for (const int set : {0, 1}) {  // FcSetSystem, FcSetApplication
    const FcFontSetView* fonts = fc.get_fonts(config, set);
    if (fonts == nullptr) continue;
    for (int i = 0; i < fonts->nfont; ++i) {
      void* font = fonts->fonts[i];
      text += "\n";
      for (const char* name : {"file", "family", "style", "fullname"}) {
        const char* value = nullptr;
        if (fc.get_string(font, name, 0, &value) == kMatch && value != nullptr) text += value;
        text += '\t';
      }
      for (const char* name : {"index", "fontversion", "weight", "slant"}) {
        int value = 0;
        if (fc.get_integer(font, name, 0, &value) == kMatch) text += std::to_string(value);
        text += '\t';
      }
    }
  }
  return text;
}

std::string FontSetDigest() {
  void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return "";
  FontConfig fc;
  void* config = fc.Load(library) ? fc.get_current() : nullptr;
  std::string digest = "fontconfig unknown";
  if (config != nullptr) {
    const std::string text = FontSetText(fc, config);
    digest = "fontconfig " + HexOf(Digest128(text.data(), text.size()));
  }
  dlclose(library);
  return digest;
}

// Once per process: the font set does not change under a running process
// that fontconfig does not rescan, and the scan costs a walk of every font.
std::string FontSetDigestOnce() {
  static std::mutex mutex;
  static std::string digest;
  std::lock_guard<std::mutex> lock(mutex);
  if (digest.empty()) digest = FontSetDigest();
  return digest;
}

std::string FileDigest(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  std::string bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            st.st_size < (int64_t{1} << 30);
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    ok = ReadAt(fd, &bytes[0], bytes.size(), 0);
  }
  close(fd);
  return ok ? HexOf(Digest128(bytes.data(), bytes.size())) : "";
}

}  // namespace

std::string RendererBuild(const std::string& addon_path) {
  char real[PATH_MAX];
  const std::string addon_real = realpath(addon_path.c_str(), real) != nullptr ? real : "";
  if (addon_real.empty()) return "";
  LoadedObjects loaded;
  dl_iterate_phdr(CollectObjects, &loaded);
  for (size_t i = 0; i < loaded.objects.size(); ++i) {
    const LoadedObject& object = loaded.objects[i];
    if (realpath(object.path.c_str(), real) == nullptr || addon_real != real) continue;
    const std::string addon =
        object.build_id.empty() ? "file=" + FileDigest(addon_real) : "build-id=" + object.build_id;
    return "addon " + addon + ";" + LibrariesOf(loaded, i) + "\n" + FontSetDigestOnce();
  }
  // Not loaded (yet): its bytes stand for its build, and nothing is known
  // of what it would load.
  const std::string digest = FileDigest(addon_real);
  return digest.empty() ? "" : "addon file=" + digest + ";";
}

}  // namespace cache
}  // namespace pdffolder
