// SPDX-License-Identifier: GPL-2.0-or-later
// The exports, the add-on object, instance creation and destruction, and the
// delivery of setting changes, driven through the tables ADDON_Create fills.

#include <cfloat>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/entries.h"
#include "frame/my_addon.h"
#include "tests/frame/frame_test_util.h"
#include "vfs/pdf_file.h"

namespace pdffolder {
namespace frame_test {
namespace {

using host::LogRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The frame's two messages to the host, at level 4, word for word.
constexpr char kEmptyInstance[] =
    "orvex::addon::CAddonBase CreateInstance returned an empty instance pointer, but reported OK!";
constexpr char kTypeMismatch[] =
    "orvex::addon::CAddonBase CreateInstance difference between given and returned";

// What the instance constructor throws as std::logic_error while singleInstance is set. It is
// compared with what() only: through the CreateInstance entry the host sees just STATUS_FAILED and
// an empty log.
constexpr char kSingleInstanceText[] =
    "orvex::addon::CInstanceVFS: Creation of multiple together with single instance way is not "
    "allowed!";

// ---- Type versions -----------------------------------------------------------

TEST(TypeVersionTest, AnswersBothTables) {
  // Version and minimum version are independent answers: type 1 has no version, "0.0.0", yet a
  // minimum of "5.15.0". The last three rows, -1 and the two int32_t limits, show that an id
  // outside the tables also answers "0.0.0" to both questions instead of null.
  const struct {
    int32_t type;
    const char* version;
    const char* min_version;
  } kCases[] = {
      {0, "2.0.4", "2.0.3"},         {1, "0.0.0", "5.15.0"},  {2, "0.0.0", "1.1.0"},
      {3, "1.0.6", "1.0.4"},         {4, "0.0.0", "1.0.0"},   {5, "1.1.11", "1.1.11"},
      {6, "0.0.0", "1.0.0"},         {7, "0.0.0", "0.0.0"},   {101, "0.0.0", "0.0.0"},
      {102, "0.0.0", "4.0.0"},       {103, "0.0.0", "3.0.0"}, {104, "0.0.0", "8.2.0"},
      {105, "0.0.0", "3.4.0"},       {106, "0.0.0", "3.0.0"}, {107, "0.0.0", "9.2.0"},
      {108, "0.0.0", "2.2.0"},       {109, "0.0.0", "5.0.0"}, {110, "3.0.1", "3.0.1"},
      {111, "0.0.0", "3.1.0"},       {112, "0.0.0", "2.1.0"}, {113, "0.0.0", "1.1.0"},
      {114, "0.0.0", "0.0.0"},       {-1, "0.0.0", "0.0.0"},  {INT32_MIN, "0.0.0", "0.0.0"},
      {INT32_MAX, "0.0.0", "0.0.0"},
  };
  // Before ADDON_Create, as the host may ask at any time.
  std::unique_ptr<host::Addon> addon = host::Addon::Linked();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(addon->GetTypeVersion(c.type), c.version);
    EXPECT_STREQ(addon->GetTypeMinVersion(c.type), c.min_version);
  }
}

// ---- The add-on object ---------------------------------------------------------

TEST_F(FrameTest, CreateFillsTheTableAndStoresTheAddonObject) {
  // The frame keeps the host's own record, not a copy of it. That is why TearDown has to take the
  // pointer away again before the record dies.
  EXPECT_EQ(orvex::addon::GetInterface(), interface());
  // The first of the eight pointer-sized slots stays null. The other seven are the entries checked
  // below.
  EXPECT_EQ(functions().reserved, nullptr);
  EXPECT_NE(functions().DestroyAddon, nullptr);
  EXPECT_NE(functions().CreateInstance, nullptr);
  EXPECT_NE(functions().DestroyInstance, nullptr);
  EXPECT_NE(functions().SettingChangedString, nullptr);
  EXPECT_NE(functions().SettingChangedBool, nullptr);
  EXPECT_NE(functions().SettingChangedInt, nullptr);
  EXPECT_NE(functions().SettingChangedFloat, nullptr);
  // addonObject is untyped, so it has to be cast back to CAddonBase, the type under which it is
  // stored, before dynamic_cast can look for the concrete class.
  auto* object = static_cast<CAddonBase*>(interface()->addonObject);
  EXPECT_NE(dynamic_cast<CMyAddon*>(object), nullptr);
}

// Passing null leaves the real add-on object in the interface, so the fixture can still destroy it
// at the end of the test.
TEST_F(FrameTest, DestroyAddonOfNullDoesNothing) {
  functions().DestroyAddon(nullptr);
  EXPECT_THAT(Fatal(), IsEmpty());
}

// The add-on object does not own the instances it created. An instance outlives it and has to be
// released separately.
TEST_F(FrameTest, DestroyAddonLeavesInstancesAlive) {
  int destroyed = 0;
  TestRecord r;
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  addon->create = [&](const InstanceRequest& request, InstanceHandle& handle) {
    // The counter is bumped by the instance's destructor, so it tells whether DestroyAddon reached
    // the instance.
    handle = ToHandle(new CountedInstance(request, &destroyed));
    return STATUS_OK;
  };
  ASSERT_EQ(CreateInstance(r), STATUS_OK);
  IAddonInstance* instance = FromHandle(r.record.instanceHandle);
  functions().DestroyAddon(interface()->addonObject);
  // The object is gone at this point. Without clearing the pointer the teardown would destroy it a
  // second time.
  interface()->addonObject = nullptr;
  EXPECT_EQ(destroyed, 0);
  // The DestroyInstance entry needs a live add-on object, so the test deletes the instance itself.
  // The destructor still writes to destroyed, which is in scope here.
  delete instance;
}

// ---- Creating instances ----------------------------------------------------------

TEST_F(FrameTest, CreatesABoundPdfFileForEveryRequest) {
  // Each request needs a record of its own, because creating an instance writes its handle and
  // fills the function tables found through that record.
  TestRecord first, second;
  ASSERT_EQ(CreateInstance(first), STATUS_OK);
  ASSERT_EQ(CreateInstance(second), STATUS_OK);
  EXPECT_NE(first.record.instanceHandle, second.record.instanceHandle);

  for (TestRecord* r : {&first, &second}) {
    IAddonInstance* instance = FromHandle(r->record.instanceHandle);
    ASSERT_NE(instance, nullptr);
    EXPECT_NE(dynamic_cast<CPdfFile*>(instance), nullptr);
    EXPECT_EQ(instance->record(), &r->record);
    // The table stores the address of the CInstanceVFS part, while FromHandle yields an
    // IAddonInstance pointer. Converting to CInstanceVFS before going to void* keeps the
    // comparison right even where the two base parts have different addresses.
    EXPECT_EQ(r->vfs_functions.instance, static_cast<void*>(dynamic_cast<CInstanceVFS*>(instance)));
    EXPECT_NE(r->instance_functions.SettingChangedString, nullptr);
    EXPECT_NE(r->instance_functions.SettingChangedBool, nullptr);
    EXPECT_NE(r->instance_functions.SettingChangedInt, nullptr);
    EXPECT_NE(r->instance_functions.SettingChangedFloat, nullptr);
    // Every entry after the instance field is filled.
    for (size_t offset = 8; offset < sizeof(VfsFunctions); offset += 8) {
      uintptr_t entry = 0;
      // Reads the slot as a plain integer, so the loop needs no member names. Offsets 8 to 208 in
      // steps of 8 cover 26 entries of the 216-byte table, and a new entry is checked as soon as
      // the record grows.
      std::memcpy(&entry, reinterpret_cast<const char*>(&r->vfs_functions) + offset, 8);
      EXPECT_NE(entry, 0u) << "entry at byte " << offset;
    }
  }
  DestroyInstance(first);
  DestroyInstance(second);
  EXPECT_THAT(Fatal(), IsEmpty());
}

// firstInstance alone does not trigger the shortcut. Without a singleInstance to hand out, the
// request takes the ordinary path to the add-on object.
TEST_F(FrameTest, FirstInstanceWithoutSingleInstanceIsCreatedNormally) {
  TestRecord r;
  interface()->firstInstance = &r.record;
  ASSERT_EQ(CreateInstance(r), STATUS_OK);
  EXPECT_NE(dynamic_cast<CPdfFile*>(FromHandle(r.record.instanceHandle)), nullptr);
  DestroyInstance(r);
}

// With singleInstance set, a request ends in one of two ways: it gets that very instance, or it is
// refused because a second one would have to be built.
TEST_F(FrameTest, SingleInstanceShortcutAndRefusal) {
  int destroyed = 0;
  TestRecord single_record;
  // Has to be built before singleInstance is set, since the constructor refuses to run once it is.
  auto* single = new CountedInstance(single_record.Request(), &destroyed);
  interface()->singleInstance = ToHandle(single);

  // The host's first instance of the same type is the single instance.
  TestRecord first;
  interface()->firstInstance = &first.record;
  EXPECT_EQ(CreateInstance(first), STATUS_OK);
  // The handle is the single instance itself. No new object was made, and the frame has nothing of
  // its own to clean up later.
  EXPECT_EQ(first.record.instanceHandle, ToHandle(single));
  EXPECT_THAT(Fatal(), IsEmpty());
  // ... and it is not the frame's to destroy.
  DestroyInstance(first);
  EXPECT_EQ(destroyed, 0);

  // Any other request would build a second instance beside it: refused.
  TestRecord other;
  // The two requests each miss one condition of the shortcut. This one becomes firstInstance but
  // has another type; the one above has the right type but is not firstInstance.
  TestRecord other_type(host::kVfsTypeId + 1);
  interface()->firstInstance = &other_type.record;
  for (TestRecord* r : {&other, &other_type}) {
    EXPECT_EQ(CreateInstance(*r), STATUS_FAILED);
    // The constructor throws before it binds the handle or the file-system table, so the host is
    // not left with a pointer to an object that was never completed.
    EXPECT_EQ(r->record.instanceHandle, nullptr);
    EXPECT_EQ(r->vfs_functions.instance, nullptr);
    // What the instance base wrote before the refusal stays.
    EXPECT_NE(r->instance_functions.SettingChangedString, nullptr);
  }
  // The logic error ends the call; the host's log hears nothing of it.
  EXPECT_THAT(sink_.Records(), IsEmpty());
  // Built outside the entries, the instance raises it.
  TestRecord direct;
  try {
    // Throws from the constructor, so no object exists and no destructor runs. The next statement
    // is reached only if the refusal did not happen.
    CPdfFile refused(direct.Request());
    ADD_FAILURE() << "no logic error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), kSingleInstanceText);
  }

  // Cleared before the delete, so that the host's interface does not point at a freed instance.
  interface()->singleInstance = nullptr;
  delete single;
}

// When the request names a parent instance, that parent gets the first chance to create the child.
// If it succeeds, the add-on object's CreateInstance is not called at all.
TEST_F(FrameTest, ParentThatCreatesIsAskedFirst) {
  int destroyed = 0;
  struct Parent : CInstanceVFS {
    Parent(const InstanceRequest& request, int* destroyed)
        : CInstanceVFS(request), destroyed_(destroyed) {}
    ADDON_STATUS CreateInstance(const InstanceRequest& request, InstanceHandle& handle) override {
      // Keeps the record pointer to show that the parent is handed the child's request, not the
      // one it was built from itself.
      asked_for = request.record();
      handle = ToHandle(new CountedInstance(request, destroyed_));
      return STATUS_OK;
    }
    int* destroyed_;
    InstanceRecord* asked_for = nullptr;
  };
  // The parent needs a record of its own, because its constructor binds it like that of any other
  // instance. Sharing r would let the child overwrite the parent's handle.
  TestRecord parent_record;
  auto parent = std::make_unique<Parent>(parent_record.Request(), &destroyed);
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());

  TestRecord r(host::kVfsTypeId, ToHandle(parent.get()));
  ASSERT_EQ(CreateInstance(r), STATUS_OK);
  EXPECT_EQ(parent->asked_for, &r.record);
  EXPECT_EQ(addon->create_calls, 0);
  EXPECT_NE(dynamic_cast<CountedInstance*>(FromHandle(r.record.instanceHandle)), nullptr);

  DestroyInstance(r);
  EXPECT_EQ(destroyed, 1);
  // The add-on object is told about the destruction even though the parent made the instance. The
  // pair holds the handle as it was passed, before the instance was deleted.
  EXPECT_THAT(addon->destroyed, ElementsAre(Pair(&r.record, r.record.instanceHandle)));
  // The handle is left for the host to forget.
  EXPECT_NE(r.record.instanceHandle, nullptr);
}

// STATUS_NOT_SUPPORTED from the parent means "ask someone else", so the request moves on to the
// add-on object, here the real one from the fixture.
TEST_F(FrameTest, ParentThatDoesNotSupportPassesToTheAddonObject) {
  TestRecord parent_record;
  auto parent = std::make_unique<CPdfFile>(parent_record.Request());
  TestRecord r(host::kVfsTypeId, ToHandle(parent.get()));
  ASSERT_EQ(CreateInstance(r), STATUS_OK);
  IAddonInstance* created = FromHandle(r.record.instanceHandle);
  // The parent must not be handed back as its own child.
  EXPECT_NE(created, parent.get());
  EXPECT_NE(dynamic_cast<CPdfFile*>(created), nullptr);
  DestroyInstance(r);
}

// Only STATUS_NOT_SUPPORTED passes the request on. Any other answer without an instance, such as
// STATUS_UNHANDLED here, goes back to the host as it is.
TEST_F(FrameTest, ParentThatFailsIsAnsweredWithoutAskingTheAddonObject) {
  struct Parent : CInstanceVFS {
    using CInstanceVFS::CInstanceVFS;
    ADDON_STATUS CreateInstance(const InstanceRequest&, InstanceHandle&) override {
      return STATUS_UNHANDLED;
    }
  };
  TestRecord parent_record;
  auto parent = std::make_unique<Parent>(parent_record.Request());
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  TestRecord r(host::kVfsTypeId, ToHandle(parent.get()));
  EXPECT_EQ(CreateInstance(r), STATUS_UNHANDLED);
  EXPECT_EQ(addon->create_calls, 0);
  EXPECT_EQ(r.record.instanceHandle, nullptr);
  EXPECT_THAT(Fatal(), IsEmpty());
}

// The creator leaves the handle empty in each case. A status other than STATUS_OK is passed
// through unchanged, as 42 shows, and nothing is logged. STATUS_OK without an instance contradicts
// itself, so it becomes STATUS_FAILED and is reported at level 4.
TEST_F(FrameTest, CreatorWithoutInstanceAnswersItsStatusOrFailsWhenItClaimsOk) {
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  const struct {
    ADDON_STATUS answer;
    ADDON_STATUS expected;
    bool logged;
  } kCases[] = {
      {STATUS_OK, STATUS_FAILED, true},
      {STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED, false},
      {STATUS_UNHANDLED, STATUS_UNHANDLED, false},
      {42, 42, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    // The sink gathers records over the whole test, so it is emptied for each case to be judged on
    // its own.
    sink_.Clear();
    addon->create = [&](const InstanceRequest&, InstanceHandle&) { return c.answer; };
    TestRecord r;
    EXPECT_EQ(CreateInstance(r), c.expected);
    EXPECT_EQ(r.record.instanceHandle, nullptr);
    if (c.logged) {
      EXPECT_THAT(sink_.Records(), ElementsAre(LogRecord{4, kEmptyInstance}));
    } else {
      EXPECT_THAT(sink_.Records(), IsEmpty());
    }
  }
}

// The frame compares the type of the returned instance with the type requested. On a mismatch it
// deletes the instance, reports the error and leaves the host's handle null.
TEST_F(FrameTest, InstanceOfAnotherTypeIsDestroyedAndRefused) {
  int destroyed = 0;
  // The foreign instance binds itself to this record, so r stays blank and shows what the frame
  // alone does to it. It is declared before the call and so outlives the instance.
  TestRecord elsewhere(host::kVfsTypeId + 1);
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  addon->create = [&](const InstanceRequest&, InstanceHandle& handle) {
    handle = ToHandle(new CountedInstance(elsewhere.Request(), &destroyed));
    return STATUS_OK;
  };
  TestRecord r;
  EXPECT_EQ(CreateInstance(r), STATUS_FAILED);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(r.record.instanceHandle, nullptr);
  EXPECT_THAT(sink_.Records(), ElementsAre(LogRecord{4, kTypeMismatch}));
}

// The base class answers STATUS_NOT_SUPPORTED by default. That is an ordinary refusal, not a
// broken contract, so nothing is logged.
TEST_F(FrameTest, DefaultAddonObjectSupportsNoInstance) {
  UseAddonObject(std::make_unique<CAddonBase>());
  TestRecord r;
  EXPECT_EQ(CreateInstance(r), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(r.record.instanceHandle, nullptr);
  EXPECT_THAT(sink_.Records(), IsEmpty());
}

// An exception must not cross the C function table into the host, so the entry turns it into
// STATUS_FAILED.
TEST_F(FrameTest, CreatorExceptionBecomesFailedStatus) {
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  addon->create = [](const InstanceRequest&, InstanceHandle&) -> ADDON_STATUS {
    throw std::runtime_error("creator ran out of luck");
  };
  TestRecord r;
  EXPECT_EQ(CreateInstance(r), STATUS_FAILED);
  // An int is not a std::exception, so this case passes only if the entry catches everything. The
  // same record can be used again because the first failure bound nothing to it.
  addon->create = [](const InstanceRequest&, InstanceHandle&) -> ADDON_STATUS { throw 7; };
  EXPECT_EQ(CreateInstance(r), STATUS_FAILED);
  // The host's log carries the add-on's own messages only.
  EXPECT_THAT(sink_.Records(), IsEmpty());
}

// ---- Destroying instances --------------------------------------------------------

TEST_F(FrameTest, DestroyInstanceSkipsNullAndTheAddonObject) {
  int destroyed = 0;
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  TestRecord empty;
  DestroyInstance(empty);

  TestRecord self;
  // A handle that equals the add-on object is left alone. Deleting it here would destroy the
  // object that the host still uses and later releases itself.
  self.record.instanceHandle = interface()->addonObject;
  DestroyInstance(self);
  // Still alive: the add-on object was neither asked nor destroyed.
  EXPECT_EQ(addon->create_calls, 0);
  // The single pair proves both cases: a null handle is still announced to the add-on object,
  // though there is nothing to delete, while the request carrying the add-on object itself is not
  // announced.
  EXPECT_THAT(addon->destroyed, ElementsAre(Pair(&empty.record, nullptr)));
  EXPECT_EQ(destroyed, 0);
}

// The add-on object is told first and the instance is deleted afterwards, so an exception in the
// first step leaves the instance alive.
TEST_F(FrameTest, DestroyInstanceExceptionStopsTheDestructionUnlogged) {
  int destroyed = 0;
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  addon->destroy = [] { throw std::logic_error("cannot let go"); };
  TestRecord r;
  // Constructing the instance directly is enough to make r usable, because the constructor writes
  // the handle into the record.
  auto* instance = new CountedInstance(r.Request(), &destroyed);
  DestroyInstance(r);
  EXPECT_EQ(destroyed, 0);
  EXPECT_THAT(sink_.Records(), IsEmpty());
  delete instance;
}

// ---- Setting changes -------------------------------------------------------------

// The four entries of one table, whichever table it is.
struct SettingEntries {
  // The object is passed as void*, so the same signature serves the add-on object and an instance.
  ADDON_STATUS (*String)(void*, const char*, const char*);
  ADDON_STATUS (*Bool)(void*, const char*, bool);
  ADDON_STATUS (*Int)(void*, const char*, int32_t);
  ADDON_STATUS (*Float)(void*, const char*, float);
};

// AddonFunctions and InstanceFunctions are unrelated types whose entries have equal signatures.
// The two overloads bring them into one form, so one list of cases can drive both.
SettingEntries EntriesOf(const AddonFunctions& f) {
  return {f.SettingChangedString, f.SettingChangedBool, f.SettingChangedInt, f.SettingChangedFloat};
}
SettingEntries EntriesOf(const InstanceFunctions& f) {
  return {f.SettingChangedString, f.SettingChangedBool, f.SettingChangedInt, f.SettingChangedFloat};
}

// One change as the host sends it, and the text its receiver must get from GetString.
struct SettingCase {
  const char* label;
  std::function<ADDON_STATUS(const SettingEntries&, void*, const char*)> call;
  const char* text;
};

// Values of each type arrive as text. A null string becomes empty, booleans become 1 or 0, and
// floats get six decimals without an exponent. The last row is the longest: FLT_MAX has 39 digits,
// which with the point and six decimals makes 46 characters, so a smaller text buffer would cut it
// short.
const SettingCase kSettingCases[] = {
    {"string", [](auto& e, void* o, auto n) { return e.String(o, n, "a b"); }, "a b"},
    {"string empty", [](auto& e, void* o, auto n) { return e.String(o, n, ""); }, ""},
    {"string null", [](auto& e, void* o, auto n) { return e.String(o, n, nullptr); }, ""},
    {"bool true", [](auto& e, void* o, auto n) { return e.Bool(o, n, true); }, "1"},
    {"bool false", [](auto& e, void* o, auto n) { return e.Bool(o, n, false); }, "0"},
    {"int -42", [](auto& e, void* o, auto n) { return e.Int(o, n, -42); }, "-42"},
    {"int 0", [](auto& e, void* o, auto n) { return e.Int(o, n, 0); }, "0"},
    {"int 7", [](auto& e, void* o, auto n) { return e.Int(o, n, 7); }, "7"},
    {"int min", [](auto& e, void* o, auto n) { return e.Int(o, n, INT32_MIN); }, "-2147483648"},
    {"int max", [](auto& e, void* o, auto n) { return e.Int(o, n, INT32_MAX); }, "2147483647"},
    {"float 1.5", [](auto& e, void* o, auto n) { return e.Float(o, n, 1.5f); }, "1.500000"},
    {"float -0.1", [](auto& e, void* o, auto n) { return e.Float(o, n, -0.1f); }, "-0.100000"},
    {"float 1e10", [](auto& e, void* o, auto n) { return e.Float(o, n, 1e10f); },
     "10000000000.000000"},
    {"float max", [](auto& e, void* o, auto n) { return e.Float(o, n, FLT_MAX); },
     "340282346638528859811704183484516925440.000000"},
};

class RecordingInstance : public CInstanceVFS {
 public:
  using CInstanceVFS::CInstanceVFS;
  // Answers STATUS_OK, which differs from the STATUS_UNHANDLED of the default handler, so the
  // caller's check shows that this override ran.
  ADDON_STATUS OnSettingChanged(const std::string& name, const SettingValue& value) override {
    settings.emplace_back(name, value.GetString());
    return STATUS_OK;
  }
  std::vector<std::pair<std::string, std::string>> settings;
};

TEST_F(FrameTest, SettingChangesReachTheAddonObjectAsText) {
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(c.label);
    // Cleared for each case, because ElementsAre below demands exactly one delivery.
    addon->settings.clear();
    EXPECT_EQ(c.call(EntriesOf(functions()), interface()->addonObject, "volume"), STATUS_OK);
    EXPECT_THAT(addon->settings, ElementsAre(Pair("volume", c.text)));
  }
}

TEST_F(FrameTest, SettingChangesReachTheInstanceAsText) {
  TestRecord r;
  // Built on the stack without the CreateInstance entry. The constructor fills the handle and the
  // table that the loop uses, and r is declared first so that it outlives the instance.
  RecordingInstance instance(r.Request());
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(c.label);
    instance.settings.clear();
    EXPECT_EQ(c.call(EntriesOf(r.instance_functions), r.record.instanceHandle, "zoom"), STATUS_OK);
    EXPECT_THAT(instance.settings, ElementsAre(Pair("zoom", c.text)));
  }
  // A null name reaches the handler as an empty string. It has to be replaced on the way, since a
  // std::string must not be constructed from a null pointer.
  EXPECT_EQ(EntriesOf(r.instance_functions).Int(r.record.instanceHandle, nullptr, 3), STATUS_OK);
  EXPECT_THAT(instance.settings.back(), Pair("", "3"));
}

// Neither the real add-on object nor its instances override the handler, so each setting is
// answered with STATUS_UNHANDLED, whatever its type.
TEST_F(FrameTest, NoSettingIsHandledByTheAddonOrItsInstances) {
  std::unique_ptr<host::VfsInstance> instance = host::VfsInstance::Create(addon_.get());
  ASSERT_NE(instance, nullptr);
  const struct {
    SettingEntries entries;
    void* object;
  } kTables[] = {
      {EntriesOf(functions()), interface()->addonObject},
      {EntriesOf(*instance->record()->instanceFunctions), instance->record()->instanceHandle},
  };
  for (const auto& table : kTables) {
    for (const SettingCase& c : kSettingCases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(c.call(table.entries, table.object, "any"), STATUS_UNHANDLED);
    }
  }
}

// The setting entries keep the same rule as creation: the exception ends as STATUS_FAILED, and the
// host's log stays empty.
TEST_F(FrameTest, SettingExceptionBecomesFailedStatus) {
  auto* addon = UseAddonObject(std::make_unique<ScriptedAddon>());
  addon->setting = []() -> ADDON_STATUS { throw std::runtime_error("bad setting"); };
  EXPECT_EQ(functions().SettingChangedBool(interface()->addonObject, "x", true), STATUS_FAILED);
  EXPECT_THAT(sink_.Records(), IsEmpty());
}

}  // namespace
}  // namespace frame_test
}  // namespace pdffolder
