// SPDX-License-Identifier: GPL-2.0-or-later
// The built module as the host meets it: what its dynamic symbol table
// offers, and one load, create and destroy cycle through the stand-in host.

#include <stdio.h>

#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/hosted_addon.h"
#include "host/posix_services.h"

namespace pdffolder {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct Symbol {
  char type;
  std::string name;
};

// The defined dynamic symbols of the module, as nm lists them.
std::vector<Symbol> DefinedDynamicSymbols(const std::string& path) {
  const std::string command = std::string(PDFFOLDER_NM) + " -D --defined-only '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return {};
  std::string output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;

  std::vector<Symbol> symbols;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    EXPECT_EQ(type.size(), 1u) << line;
    if (type.size() == 1 && !name.empty()) symbols.push_back({type[0], name});
  }
  return symbols;
}

TEST(ModuleTest, ExportsExactlyTheThreeEntryPoints) {
  // Linker-made markers of every shared object, harmless to a host.
  const std::set<std::string> kLinkerSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  std::vector<std::string> exported;
  for (const Symbol& symbol : DefinedDynamicSymbols(PDFFOLDER_ADDON)) {
    if (kLinkerSymbols.count(symbol.name) != 0) continue;
    exported.push_back(symbol.name);
    // Global code, visible to dlsym.
    EXPECT_EQ(symbol.type, 'T') << symbol.name;
  }
  EXPECT_THAT(exported, UnorderedElementsAre("ADDON_Create", "ADDON_GetTypeVersion",
                                             "ADDON_GetTypeMinVersion"));
}

TEST(ModuleTest, LoadsCreatesAndDestroysThroughTheHost) {
  host::LogSink sink;
  host::PosixServices services(&sink);
  std::string error;
  std::unique_ptr<host::HostedAddon> hosted =
      host::HostedAddon::Load(PDFFOLDER_ADDON, &services, &error);
  ASSERT_NE(hosted, nullptr) << error;
  host::Addon& addon = hosted->addon();

  EXPECT_STREQ(addon.GetTypeVersion(5), "1.1.11");
  EXPECT_STREQ(addon.GetTypeMinVersion(113), "1.1.0");
  EXPECT_STREQ(addon.GetTypeVersion(1), "0.0.0");
  EXPECT_STREQ(addon.GetTypeMinVersion(-1), "0.0.0");

  EXPECT_EQ(addon.functions().reserved, nullptr);
  EXPECT_NE(addon.object(), nullptr);
  // The bring-up's instance, and a second one made and destroyed beside it.
  std::unique_ptr<host::VfsInstance> second = host::VfsInstance::Create(&addon);
  ASSERT_NE(second, nullptr);
  for (host::VfsInstance* instance : {&hosted->vfs(), second.get()}) {
    EXPECT_NE(instance->record()->instanceHandle, nullptr);
    EXPECT_EQ(instance->functions()->instance, instance->record()->instanceHandle);
    InstanceRecord* record = instance->record();
    EXPECT_EQ(record->instanceFunctions->SettingChangedInt(record->instanceHandle, "n", 1),
              STATUS_UNHANDLED);
  }
  second.reset();
  EXPECT_EQ(addon.functions().SettingChangedFloat(addon.object(), "f", 1.5f), STATUS_UNHANDLED);
  EXPECT_THAT(sink.Records(), IsEmpty());
}

}  // namespace
}  // namespace pdffolder
