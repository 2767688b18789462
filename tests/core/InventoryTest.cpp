/*
 * Checks the asset warehouse and the handles over it, from name translation and keys to reloading
 * and shutdown. Two asset types and a scripted policy take the place of real loaders: a test sets
 * which names load, then reads counters, version numbers and captured messages to see what the
 * warehouse did. The fixture resets the counters and starts a warehouse before each of its tests,
 * and afterwards stops it and checks that no asset object is left alive. An entry outlives its
 * last handle: it stays registered with a count of zero until it is removed or purged or the
 * warehouse stops.
 */
#include "core/Inventory.h"
#include "core/RunOptionHook.h"
#include "core/StringHash.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// --- asset types ---------------------------------------------------------------------------------

int s_liveAssets = 0;

// Counts its live instances, so that the fixture can spot an asset nobody deleted. The version
// tells objects apart: 0 for a default, 1 and up for loads, or a number the test chose itself.
struct Mesh : Inv::NamedResource
{
    explicit Mesh(int version) : version(version) { ++s_liveAssets; }
    ~Mesh() override { --s_liveAssets; }
    int version;
};

struct Model : Inv::NamedResource
{
    explicit Model(int version) : version(version) { ++s_liveAssets; }
    ~Model() override { --s_liveAssets; }
    int version;
    // The model's own handles keep its meshes referenced until the model is destroyed, which is
    // what a purge has to cope with.
    std::vector<Inventory::Ref<Mesh>> meshes;
};

// A policy whose loads succeed for the names listed in `loadable` (compared as given).
template <class T> class TestTypeInfo : public Inv::ResourceTypeInfo
{
public:
    explicit TestTypeInfo(const char* typeName) : m_typeName(typeName) {}

    void Reset()
    {
        loadable.clear();
        reloads = true;
        defaults = false;
        loads = destroys = 0;
        nextVersion = 1;
        loaded.clear();
    }

    const char* GetTypeName() override { return m_typeName; }
    bool SupportsReload() override { return reloads; }
    Inv::NamedResource* CreateDefault(const char*) override { return defaults ? new T(0) : nullptr; }
    void Destroy(Inv::NamedResource* pData) override
    {
        // Counts only what the warehouse hands back, so a test can tell this from an asset it
        // deletes itself.
        ++destroys;
        delete pData;
    }
    Inv::NamedResource* Load(const char* name) override
    {
        // Counted and recorded before the name is checked, so failed attempts show up as well.
        ++loads;
        loaded.push_back(name);
        if (!loadable.count(name))
            return nullptr;
        T* asset = new T(nextVersion++);
        // For a model this loads its meshes, so they are registered while the model's own load is
        // still running, and the warehouse is entered a second time.
        OnLoaded(*asset, name);
        return asset;
    }
    void AddDumpItem(Inv::DebugToolDumpInfo&, Inv::Resource*, const char*, const char*, u32) override {}

    std::set<std::string> loadable;
    bool reloads = true;
    bool defaults = false;
    int loads = 0;
    int destroys = 0;
    int nextVersion = 1;
    std::vector<std::string> loaded;
    // Meshes a model loads, by model name.
    std::map<std::string, std::vector<std::string>> parts;

private:
    void OnLoaded(T& asset, const char* name);

    const char* m_typeName;
};

TestTypeInfo<Mesh> s_meshType("Mesh");
TestTypeInfo<Model> s_modelType("Render Model");

template <> void TestTypeInfo<Mesh>::OnLoaded(Mesh&, const char*) {}
template <> void TestTypeInfo<Model>::OnLoaded(Model& model, const char* name)
{
    // A model name without an entry yields an empty list, because operator[] of a map inserts one,
    // and the model then has no meshes.
    for (const std::string& part : parts[name])
    {
        model.meshes.emplace_back();
        Inventory::Load(model.meshes.back(), part.c_str());
    }
}
} // namespace

// The policy's address also tells the warehouse which type is meant: the tests pass the same
// pointer to GetCount, Remove and Reload.
template <> struct Inventory::ResourceType<Mesh>
{
    static Inv::ResourceTypeInfo* Info() { return &s_meshType; }
};
template <> struct Inventory::ResourceType<Model>
{
    static Inv::ResourceTypeInfo* Info() { return &s_modelType; }
};

namespace
{
// --- messages ------------------------------------------------------------------------------------

// The lines printed and the 'INV' channel messages.
class MessageCapture
{
public:
    // Adds up the matching lines of both sources, so a test need not know whether a message was
    // printed or sent to the channel. One that went to both would count twice.
    u32 Count(const std::string& text) const
    {
        u32 n = 0;
        for (const std::vector<std::string>& lines : {m_output.Lines(), m_channel.Lines()})
            for (const std::string& line : lines)
                n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    size_t Total() const { return m_output.Lines().size() + m_channel.Lines().size(); }

private:
    test::DebugOutputCapture m_output;
    test::ChannelCapture m_channel{'INV'};
};

class InventoryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_meshType.Reset();
        s_modelType.Reset();
        s_liveAssets = 0;
        Inv::Warehouse::Initialize();
    }
    void TearDown() override
    {
        // Some tests stop the warehouse themselves, and a second Shutdown would raise an
        // assertion.
        if (Inv::Warehouse::IsInitialized())
            Inv::Warehouse::Shutdown();
        // Handles local to the test body are gone by now and Shutdown has freed the unreferenced
        // assets, so an object still counted here was leaked.
        EXPECT_EQ(s_liveAssets, 0);
    }
    static Inv::Warehouse& W() { return *Inv::Warehouse::Instance(); }

    // A registered mesh added through a handle that is dropped at once.
    static void AddMesh(const char* name, int version = 1)
    {
        Mesh* mesh = new Mesh(version);
        // Named before Attach, because a registered asset refuses a new name.
        mesh->SetName(name);
        Inventory::Ref<Mesh> ref;
        ref.Attach(mesh);
    }
    static Mesh* Found(const char* name)
    {
        Inventory::Ref<Mesh> ref;
        // The handle is gone once the pointer is returned. The pointer stays good because the
        // warehouse keeps an unreferenced asset until it is removed, purged or replaced or the
        // warehouse stops.
        return Inventory::Find(ref, name) ? ref.Get() : nullptr;
    }

    // Members are built before SetUp and destroyed after TearDown, so both captures also cover
    // Initialize and the final Shutdown.
    test::AssertCapture asserts;
    MessageCapture messages;
};
} // namespace

// --- names and keys ------------------------------------------------------------------------------

TEST(InvTypeNameTranslate, BuildsRegistryNames)
{
    struct Case
    {
        const char* name;
        bool stripAlias;
        bool stripExtension;
        const char* expected;
    };
    // The alias ends at the last colon and the extension starts at the last dot: "a:b:Sub\\X.Y.Z"
    // becomes "sub/x.y". A dot in a folder name starts no extension, so "Art.v2\\Tank" loses
    // nothing.
    const Case cases[] = {
        {"Data:Art\\Models\\Tank.SGM", true, true, "art/models/tank"},
        {"Data:Art\\Models\\Tank.SGM", false, true, "data:art/models/tank"},
        {"Data:Art\\Models\\Tank.SGM", true, false, "art/models/tank.sgm"},
        {"a:b:Sub\\X.Y.Z", true, true, "sub/x.y"},
        {"Art.v2\\Tank", true, true, "art.v2/tank"},
        {"Art.v2\\Tank.sgm", true, true, "art.v2/tank"},
        {"NoAlias", true, true, "noalias"},
        {"", true, true, ""},
    };
    for (const Case& c : cases)
    {
        char out[Inv::NAME_BUFFER_SIZE];
        InvTypeNameTranslate(out, c.name, c.stripAlias, c.stripExtension);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

TEST(InvTypeNameTranslate, CutsLongNamesToTheBuffer)
{
    // The guard bytes after the buffer must survive; the stem is cut, the extension still stripped.
    const std::string name = "DATA:" + std::string(300, 'A') + ".tga";
    char out[Inv::NAME_BUFFER_SIZE + 8];
    // With a known filler, a write past the end of the buffer shows as a changed byte.
    memset(out, '#', sizeof out);
    InvTypeNameTranslate(out, name.c_str(), true, true);
    EXPECT_EQ(std::string(out), std::string(Inv::NAME_BUFFER_SIZE - 1, 'a'));
    EXPECT_EQ(out[Inv::NAME_BUFFER_SIZE], '#');
}

TEST(Warehouse, KeyMixesTheFrameIntoEveryByte)
{
    const u32 hash = HashStringNoCase("art/tank");
    // Frame 0 leaves the hash as it is, so keys in the root frame equal the case-blind hash of the
    // name.
    EXPECT_EQ(Inv::Warehouse::MakeKey("art/tank", 0), hash);
    EXPECT_EQ(Inv::Warehouse::MakeKey("ART/Tank", 1), hash ^ 0x01010101u);
    EXPECT_EQ(Inv::Warehouse::MakeKey("art/tank", 0x2A), hash ^ 0x2A2A2A2Au);
    // Above 255 the shifted copies overlap: ((0x102 << 8 | 0x102) << 8 | 0x102) << 8 | 0x102.
    EXPECT_EQ(Inv::Warehouse::MakeKey("art/tank", 0x102), hash ^ 0x03030302u);
}

// --- find and load -------------------------------------------------------------------------------

TEST_F(InventoryTest, LoadedAssetIsFoundByItsRegistryName)
{
    // The policy is asked for the name exactly as requested, alias and extension included; the
    // shortened form is used for registration and lookup.
    s_meshType.loadable = {"Data:Art\\Tank.SGM"};
    Inventory::Ref<Mesh> loaded;
    Inventory::Load(loaded, "Data:Art\\Tank.SGM");
    ASSERT_TRUE(loaded.IsValid());
    EXPECT_STREQ(loaded.Get()->GetName(), "art/tank");
    EXPECT_TRUE(loaded.Get()->IsInInventory());

    Inventory::Ref<Mesh> found;
    ASSERT_TRUE(Inventory::Find(found, "art/TANK"));
    EXPECT_EQ(found.GetResource()->GetData(), loaded.GetResource()->GetData());
    EXPECT_EQ(found, loaded);
    // One reference each for loaded and found; the warehouse does not count itself.
    EXPECT_EQ(loaded.GetResource()->GetRefCount(), 2u);

    // A second load finds the entry instead of loading again.
    Inventory::Ref<Mesh> again;
    // Alias and extension differ, yet the name also reduces to "art/tank", so the policy is not
    // asked again.
    Inventory::Load(again, "OTHER:art/tank.dds");
    EXPECT_EQ(again.GetResource()->GetData(), loaded.GetResource()->GetData());
    EXPECT_EQ(s_meshType.loads, 1);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(InventoryTest, FindOfAMissingNameLeavesTheHandleAsItWas)
{
    AddMesh("kept");
    Inventory::Ref<Mesh> ref;
    ASSERT_TRUE(Inventory::Find(ref, "kept"));
    // The miss must neither clear the handle nor swap its asset.
    EXPECT_FALSE(Inventory::Find(ref, "missing"));
    ASSERT_TRUE(ref.IsValid());
    EXPECT_STREQ(ref.Get()->GetName(), "kept");
    // A type without a bin finds nothing and loads nothing.
    Inventory::Ref<Model> model;
    EXPECT_FALSE(Inventory::Find(model, "kept"));
    EXPECT_EQ(s_modelType.loads, 0);
}

TEST_F(InventoryTest, FailedLoadRegistersTheDefaultOnceUnderTheRequestedName)
{
    s_meshType.defaults = true;
    Inventory::Ref<Mesh> first;
    Inventory::Load(first, "Data:Broken.sgm");
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first.Get()->version, 0);
    EXPECT_STREQ(first.Get()->GetName(), "broken");

    Inventory::Ref<Mesh> second;
    // Reduces to "broken" and finds the default registered there, so the failed load is neither
    // tried nor reported a second time.
    Inventory::Load(second, "data:BROKEN");
    EXPECT_EQ(second.GetResource()->GetData(), first.GetResource()->GetData());
    EXPECT_EQ(s_meshType.loads, 1);
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
    EXPECT_EQ(messages.Count("Unable to load 'Mesh' resource 'Data:Broken.sgm', using default!"), 1u);
    EXPECT_EQ(messages.Count("Unable to load"), 1u);
}

TEST_F(InventoryTest, FailedLoadWithoutDefaultLeavesNoEntryAndNoReport)
{
    Inventory::Ref<Mesh> ref;
    Inventory::Load(ref, "Data:Broken.sgm");
    // The handle stays empty, so a caller has to test it after a load that can fail.
    EXPECT_FALSE(ref.IsValid());
    EXPECT_EQ(W().GetCount(&s_meshType), 0u);
    EXPECT_EQ(s_meshType.loads, 1);
    EXPECT_EQ(messages.Total(), 0u);
}

TEST_F(InventoryTest, LongNamesAreCutWithoutOverrunAndStillFound)
{
    const std::string name = "DATA:" + std::string(400, 'x') + ".sgm";
    s_meshType.loadable = {name};
    Inventory::Ref<Mesh> ref;
    Inventory::Load(ref, name.c_str());
    ASSERT_TRUE(ref.IsValid());
    EXPECT_EQ(strlen(ref.Get()->GetName()), Inv::NAME_BUFFER_SIZE - 1);
    Inventory::Ref<Mesh> found;
    // The stored name and the name looked up are cut in the same way, which is why the full name
    // still leads to the entry.
    EXPECT_TRUE(Inventory::Find(found, name.c_str()));
    EXPECT_EQ(s_meshType.loads, 1);
}

// --- frames --------------------------------------------------------------------------------------

TEST_F(InventoryTest, FramesScopeLookupsTowardsTheRoot)
{
    EXPECT_STREQ(W().GetCurrentFrameName(), "_ROOT_FRAME_");
    AddMesh("shared");
    W().PushFrame("Level");
    AddMesh("local");
    W().PushFrame("Room");
    EXPECT_STREQ(W().GetCurrentFrameName(), "Room");
    // Looked up from Room: the search goes on to Level, and for "shared" as far as the root.
    EXPECT_NE(Found("local"), nullptr);
    EXPECT_NE(Found("shared"), nullptr);

    W().PopFrame();
    EXPECT_NE(Found("local"), nullptr);
    W().PopFrame();
    // The mesh is still registered in Level, but a search from the root does not go down into
    // child frames.
    EXPECT_EQ(Found("local"), nullptr);
    EXPECT_NE(Found("shared"), nullptr);

    // Pushing the same name under the same parent returns to the same frame, with its assets.
    W().PushFrame("LEVEL");
    // Frame names match without regard to case, and the spelling of the first push is the one that
    // is kept.
    EXPECT_STREQ(W().GetCurrentFrameName(), "Level");
    EXPECT_NE(Found("local"), nullptr);
    W().PopFrame();
    W().PopFrame();
    EXPECT_STREQ(W().GetCurrentFrameName(), "_ROOT_FRAME_");
    EXPECT_EQ(Found("local"), nullptr);
}

TEST_F(InventoryTest, FramesOfTheSameNameUnderDifferentParentsAreDistinct)
{
    // The second argument is the index of the parent, 0 for the root. Asking again for a name
    // under the same parent gives the index it already has.
    const u32 a = W().FindOrAddFrame("A", 0);
    const u32 b = W().FindOrAddFrame("B", 0);
    const u32 underA = W().FindOrAddFrame("Shared", a);
    const u32 underB = W().FindOrAddFrame("Shared", b);
    EXPECT_NE(underA, underB);
    EXPECT_EQ(W().FindOrAddFrame("shared", a), underA);

    W().PushFrame("A");
    W().PushFrame("Shared");
    AddMesh("only-in-a");
    W().PopFrame();
    W().PopFrame();
    W().PushFrame("B");
    W().PushFrame("Shared");
    // This path differs from the first one only in the parent, so if frames were told apart by
    // name alone, the mesh would be found here.
    EXPECT_EQ(Found("only-in-a"), nullptr);
}

TEST_F(InventoryTest, EachFrameKeepsItsOwnAssetOfAName)
{
    AddMesh("tank", 1);
    W().PushFrame("Level");
    AddMesh("tank", 2);
    ASSERT_NE(Found("tank"), nullptr);
    // The nearest frame wins: the mesh in Level hides the one in the root until the frame is
    // popped.
    EXPECT_EQ(Found("tank")->version, 2);
    W().PopFrame();
    EXPECT_EQ(Found("tank")->version, 1);
    EXPECT_EQ(W().GetCount(&s_meshType), 2u);
    // The same name in two frames is no duplicate.
    EXPECT_EQ(messages.Count("Duplicate"), 0u);
}

// --- references ----------------------------------------------------------------------------------

TEST_F(InventoryTest, HandlesCountTheirReferences)
{
    AddMesh("m");
    Inventory::Ref<Mesh> a;
    ASSERT_TRUE(Inventory::Find(a, "m"));
    EXPECT_EQ(a.GetResource()->GetRefCount(), 1u);
    {
        Inventory::Ref<Mesh> b(a);
        Inventory::Ref<Mesh> c;
        c = b;
        EXPECT_EQ(a.GetResource()->GetRefCount(), 3u);
        c = c;
        EXPECT_EQ(a.GetResource()->GetRefCount(), 3u);
        // Ten copies on top of a, b and c make 13. Leaving the block must give back twelve of them
        // and leave 1.
        std::vector<Inventory::Ref<Mesh>> many(10, a);
        EXPECT_EQ(a.GetResource()->GetRefCount(), 13u);
    }
    EXPECT_EQ(a.GetResource()->GetRefCount(), 1u);
    a.Reset();
    EXPECT_FALSE(a.IsValid());
    // The count fell to 0 at the Reset, but the entry is still there to be found.
    ASSERT_TRUE(Inventory::Find(a, "m"));
    EXPECT_EQ(a.GetResource()->GetRefCount(), 1u);
}

TEST_F(InventoryTest, EmptyHandleReadsAsNullWithAnAssertion)
{
    Inventory::Ref<Mesh> empty;
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_TRUE(asserts.Saw("dbBreak"));

    Inventory::Ref<Mesh> other;
    // Two empty handles compare equal, so a handle can be compared without testing it first.
    EXPECT_EQ(empty, other);
    AddMesh("m");
    ASSERT_TRUE(Inventory::Find(other, "m"));
    EXPECT_NE(empty, other);
    EXPECT_NE(other, empty);
}

TEST_F(InventoryTest, RegisteredAssetKeepsItsName)
{
    AddMesh("Art\\Name.sgm");
    Mesh* mesh = Found("art/name");
    ASSERT_NE(mesh, nullptr);
    // The entry is filed under a key made from its name, so a new name could no longer lead to it.
    // The call asserts and leaves the name alone.
    mesh->SetName("renamed");
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    EXPECT_STREQ(mesh->GetName(), "art/name");
}

// --- registration --------------------------------------------------------------------------------

TEST_F(InventoryTest, AddingTheSameEntryTwiceIsRefused)
{
    Mesh* mesh = new Mesh(1);
    mesh->SetName("twice");
    Inventory::Ref<Mesh> ref;
    ref.Attach(mesh);
    // Attach has already registered this entry, so the second Add must leave the count at 1.
    W().Add(ref.GetResource(), &s_meshType);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
    EXPECT_EQ(messages.Count("Inventory -- 'twice': Attempted addition of duplicate resource pointer!"), 1u);

    // The same asset in a second entry is refused as well: it would be destroyed twice.
    asserts.Clear();
    Inventory::Ref<Mesh> second;
    second.Attach(mesh);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    // A refused Attach leaves the handle empty.
    EXPECT_FALSE(second.IsValid());
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
}

TEST_F(InventoryTest, DuplicateNameInOneFrameIsReportedAndBothAreKept)
{
    AddMesh("tank", 1);
    // Becomes "tank" on registration. Both meshes stay, and a lookup gives the one added first.
    AddMesh("TANK", 2);
    EXPECT_EQ(W().GetCount(&s_meshType), 2u);
    ASSERT_NE(Found("tank"), nullptr);
    EXPECT_EQ(Found("tank")->version, 1);
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(messages.Count("Frame '_ROOT_FRAME_': Duplicate Mesh resource 'tank' added to inventory - "
                             "please check the resource!"),
              1u);
}

TEST_F(InventoryTest, HiddenEntriesAreNeverFound)
{
    Mesh* mesh = new Mesh(1);
    mesh->SetName("Data:Hidden.SGM");
    // The entry is built by hand because it must go in through AddHidden instead of Attach. The
    // warehouse takes over the mesh: Remove below hands it to the policy to destroy.
    Inv::Resource* entry = new Inv::Resource;
    entry->SetData(mesh);
    W().AddHidden(entry, &s_meshType);
    EXPECT_TRUE(entry->IsHidden());
    // A hidden asset keeps its name untranslated, with alias, capitals and extension.
    EXPECT_STREQ(mesh->GetName(), "Data:Hidden.SGM");
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
    EXPECT_EQ(Found("Data:Hidden.SGM"), nullptr);

    // A visible asset of the same name is neither a duplicate of it nor hidden by it.
    AddMesh("Data:Hidden.SGM", 2);
    ASSERT_NE(Found("hidden"), nullptr);
    EXPECT_EQ(Found("hidden")->version, 2);

    // Remove goes by the address of the asset, so it reaches a hidden entry that a name lookup
    // does not find.
    W().Remove(mesh, &s_meshType);
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
    EXPECT_EQ(s_meshType.destroys, 1);
}

// --- removal and purging -------------------------------------------------------------------------

TEST_F(InventoryTest, RemoveFreesOnlyUnreferencedAssets)
{
    AddMesh("m");
    Inventory::Ref<Mesh> ref;
    ASSERT_TRUE(Inventory::Find(ref, "m"));
    // A reference is still held, so the entry has to stay.
    W().Remove(ref.Get(), &s_meshType);
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
    EXPECT_EQ(s_meshType.destroys, 0);

    // The pointer is fetched first, because Remove needs it and the handle has to be empty by
    // then.
    Mesh* mesh = ref.Get();
    ref.Reset();
    W().Remove(mesh, &s_meshType);
    EXPECT_EQ(W().GetCount(&s_meshType), 0u);
    EXPECT_EQ(s_meshType.destroys, 1);
    EXPECT_EQ(Found("m"), nullptr);
}

TEST_F(InventoryTest, RemoveOfAnUnknownAssetIsAnAssertion)
{
    AddMesh("m");
    // A local object with the name of the registered mesh: a Remove that went by name would free
    // the wrong mesh, and one that freed whatever it was given would delete an object on the
    // stack.
    Mesh stranger(1);
    stranger.SetName("m");
    W().Remove(&stranger, &s_meshType);
    EXPECT_TRUE(asserts.Saw("dbBreak"));
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
}

TEST_F(InventoryTest, PurgeFreesModelsAndTheMeshesTheyHeld)
{
    // Meshes first: their bin comes before the models', so they are freed in a second pass; the
    // other order frees everything in one.
    for (bool meshBinFirst : {true, false})
    {
        SCOPED_TRACE(meshBinFirst);
        // The first asset registered settles which bin comes first. It has to be an unrelated one:
        // a model loads its meshes before it is registered itself, so the tank alone would put the
        // mesh bin first in both rounds.
        if (meshBinFirst)
        {
            AddMesh("unrelated");
        }
        else
        {
            Model* model = new Model(1);
            model->SetName("unrelated");
            Inventory::Ref<Model> ref;
            ref.Attach(model);
        }
        s_meshType.loadable = {"hull", "turret"};
        s_modelType.loadable = {"tank", "jeep"};
        s_modelType.parts["tank"] = {"hull", "turret"};
        s_modelType.parts["jeep"] = {"hull"};
        Inventory::Ref<Model> tank;
        Inventory::Load(tank, "tank");
        {
            Inventory::Ref<Model> jeep;
            Inventory::Load(jeep, "jeep");
        }
        // Both models use the one hull, so there are two meshes, and the unrelated one makes three
        // in the first round.
        ASSERT_EQ(W().GetCount(&s_meshType), meshBinFirst ? 3u : 2u);
        Inventory::Ref<Mesh> turret;
        ASSERT_TRUE(Inventory::Find(turret, "turret"));
        // One reference from the tank and one from this handle; the jeep has no turret.
        EXPECT_EQ(turret.GetResource()->GetRefCount(), 2u);

        W().PurgeUnreferenced();
        // The jeep went; the tank still holds both meshes.
        EXPECT_EQ(W().GetCount(&s_modelType), 1u);
        EXPECT_EQ(W().GetCount(&s_meshType), 2u);

        // Drops the last handle on the tank, but its meshes stay referenced until the purge
        // destroys it. With the mesh bin first, a single pass would go over hull and turret while
        // they are still held and leave them behind.
        tank.Reset();
        turret.Reset();
        W().PurgeUnreferenced();
        EXPECT_EQ(W().GetCount(&s_modelType), 0u);
        EXPECT_EQ(W().GetCount(&s_meshType), 0u);
        EXPECT_EQ(s_liveAssets, 0);
        // A new warehouse starts without bins, so the second round can set up the opposite order.
        Inv::Warehouse::Shutdown();
        Inv::Warehouse::Initialize();
        s_meshType.Reset();
        s_modelType.Reset();
    }
}

TEST_F(InventoryTest, PurgeOfOneTypeLeavesTheOthers)
{
    AddMesh("m");
    s_modelType.loadable = {"model"};
    {
        Inventory::Ref<Model> model;
        Inventory::Load(model, "model");
    }
    // The mesh is unreferenced too and would go in a purge of everything; here it has to stay.
    W().PurgeUnreferencedType(&s_modelType);
    EXPECT_EQ(W().GetCount(&s_modelType), 0u);
    EXPECT_EQ(W().GetCount(&s_meshType), 1u);
}

// --- reloading -----------------------------------------------------------------------------------

TEST_F(InventoryTest, ReloadGivesHoldersTheNewAsset)
{
    s_meshType.loadable = {"Data:Tank.sgm"};
    Inventory::Ref<Mesh> ref;
    Inventory::Load(ref, "Data:Tank.sgm");
    ASSERT_TRUE(ref.IsValid());
    EXPECT_EQ(ref.Get()->version, 1);

    // The asset is replaced inside its entry, so the handle needs no update: version 1 gives way
    // to 2, and the old mesh goes back to the policy.
    W().Reload("Data:Tank.sgm", &s_meshType);
    EXPECT_EQ(ref.Get()->version, 2);
    EXPECT_STREQ(ref.Get()->GetName(), "tank");
    EXPECT_TRUE(ref.Get()->IsInInventory());
    EXPECT_EQ(s_meshType.destroys, 1);
    EXPECT_EQ(ref.GetResource()->GetRefCount(), 1u);

    // A failing reload keeps the asset that is there.
    s_meshType.loadable.clear();
    W().Reload("Data:Tank.sgm", &s_meshType);
    EXPECT_EQ(ref.Get()->version, 2);
    EXPECT_EQ(s_meshType.destroys, 1);
    EXPECT_EQ(messages.Count("Unable to reload resource Data:Tank.sgm, using original copy!"), 1u);
}

TEST_F(InventoryTest, ReloadOfATypeWithoutReloadsOnlyReports)
{
    s_meshType.loadable = {"tank"};
    s_meshType.reloads = false;
    Inventory::Ref<Mesh> ref;
    Inventory::Load(ref, "tank");
    W().Reload("tank", &s_meshType);
    W().ReloadType(&s_meshType);
    EXPECT_EQ(s_meshType.loads, 1);
    EXPECT_EQ(ref.Get()->version, 1);
    // The model policy does allow reloads, so this call gets as far as the lookup and reports the
    // missing name instead.
    W().Reload("missing", &s_modelType);
    // One message from Reload and one from ReloadType.
    EXPECT_EQ(messages.Count("Resource group Mesh does not support reloads!"), 2u);
    EXPECT_EQ(messages.Count("Unable to find resource missing -- cannot reload!"), 1u);
}

TEST_F(InventoryTest, ReloadTypeReloadsEveryAssetByItsRegistryName)
{
    s_meshType.loadable = {"Data:A.sgm", "Data:B.sgm"};
    Inventory::Ref<Mesh> a;
    Inventory::Ref<Mesh> b;
    Inventory::Load(a, "Data:A.sgm");
    Inventory::Load(b, "Data:B.sgm");
    // Reloading a whole type asks for each asset by its registry name, so the policy now has to
    // accept "a" and "b" instead of the names first requested.
    s_meshType.loadable = {"a", "b"};
    s_meshType.loaded.clear();
    W().ReloadType(&s_meshType);
    // The order of the reloads is left open, so the names are sorted before they are compared.
    std::sort(s_meshType.loaded.begin(), s_meshType.loaded.end());
    EXPECT_EQ(s_meshType.loaded, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s_meshType.destroys, 2);
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    // Versions 1 and 2 went to the first loads, and the reloads take 3 and 4 in either order.
    EXPECT_GE(a.Get()->version, 3);
    EXPECT_GE(b.Get()->version, 3);
    EXPECT_STREQ(a.Get()->GetName(), "a");
}

TEST_F(InventoryTest, PreloadReplacesAndReleasesTheOldAsset)
{
    s_meshType.loadable = {"tank"};
    s_meshType.defaults = true;
    Inventory::Ref<Mesh> ref;
    Inventory::Load(ref, "tank");
    // Swaps the asset inside its entry as Reload does, so the existing handle sees version 2.
    W().Preload("tank", &s_meshType);
    EXPECT_EQ(ref.Get()->version, 2);
    EXPECT_EQ(s_meshType.destroys, 1);

    // Preloading falls back to the default.
    s_meshType.loadable.clear();
    W().PreloadType(&s_meshType);
    // Version 0 is the default object; the mesh with version 2 has gone back to the policy.
    EXPECT_EQ(ref.Get()->version, 0);
    EXPECT_EQ(s_meshType.destroys, 2);
    EXPECT_TRUE(ref.Get()->IsInInventory());

    W().Preload("missing", &s_meshType);
    EXPECT_EQ(messages.Count("Unable to preload resource tank, using default!"), 1u);
    EXPECT_EQ(messages.Count("Unable to find resource missing -- cannot preload!"), 1u);

    // Without a default either, the holders keep their asset and the program goes on.
    s_meshType.defaults = false;
    // Hides the fixture's member of the same name, so the count covers only what follows.
    test::AssertCapture asserts;
    W().Preload("tank", &s_meshType);
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(ref.Get()->version, 0);
    EXPECT_EQ(messages.Count("Unable to preload resource tank, keeping the original copy!"), 1u);
}

// --- shutdown ------------------------------------------------------------------------------------

TEST_F(InventoryTest, ShutdownLetsGoOfReferencedAssetsWithoutLeavingHandlesDangling)
{
    s_meshType.loadable = {"held", "free"};
    Inventory::Ref<Mesh> held;
    Inventory::Load(held, "held");
    {
        Inventory::Ref<Mesh> unused;
        Inventory::Load(unused, "free");
    }
    Inventory::Ref<Mesh> copy(held);
    // "free" has no handle left and goes back to the policy. "held" has two, so it is reported and
    // left to them.
    Inv::Warehouse::Shutdown();
    EXPECT_EQ(s_meshType.destroys, 1);
    EXPECT_EQ(messages.Count("Purging: Resource [Mesh]-[held] still referenced!"), 1u);

    // The holders still read the asset, now no longer registered.
    ASSERT_TRUE(held.IsValid());
    Mesh* mesh = held.Get();
    EXPECT_EQ(mesh->version, 1);
    EXPECT_FALSE(mesh->IsInInventory());
    held.Reset();
    // The handles go on counting without a warehouse: two references less one.
    EXPECT_EQ(copy.GetResource()->GetRefCount(), 1u);
    copy.Reset();
    // The asset was never handed back to its type; its last holder may dispose of it.
    EXPECT_EQ(s_meshType.destroys, 1);
    // Done by hand through the pointer fetched earlier; otherwise the live count checked in
    // TearDown would stay at 1.
    delete mesh;
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST(WarehouseLifecycle, RunOptionInvleaksSwitchesLeakTrackingOn)
{
    // The switch is process-wide and never cleared, so it is tried in a child process.
    EXPECT_EXIT(
        {
            SetRunOptionQuery([](const char* name) { return strcmp(name, "invleaks") == 0; });
            const bool before = Inv::Warehouse::IsLeakTrackingEnabled();
            Inv::Warehouse::Initialize();
            const bool after = Inv::Warehouse::IsLeakTrackingEnabled();
            Inv::Warehouse::Shutdown();
            std::_Exit(!before && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child's switch does not reach this process, so later tests still run without tracking.
    EXPECT_FALSE(Inv::Warehouse::IsLeakTrackingEnabled());
}

TEST(WarehouseLifecycle, SecondInitializeIsAnAssertion)
{
    test::AssertCapture asserts;
    Inv::Warehouse::Initialize();
    Inv::Warehouse* first = Inv::Warehouse::Instance();
    // Asserts and leaves the running warehouse in place, so a single Shutdown is enough to end it.
    Inv::Warehouse::Initialize();
    EXPECT_TRUE(asserts.Saw("!s_pWarehouse"));
    EXPECT_EQ(Inv::Warehouse::Instance(), first);
    Inv::Warehouse::Shutdown();
    EXPECT_FALSE(Inv::Warehouse::IsInitialized());
    Inv::Warehouse::Shutdown();
    EXPECT_TRUE(asserts.Saw("s_pWarehouse"));

    // Without a warehouse the facade finds, loads and registers nothing.
    asserts.Clear();
    Inventory::Ref<Mesh> ref;
    EXPECT_FALSE(Inventory::Find(ref, "tank"));
    Inventory::Load(ref, "tank");
    Mesh mesh(1);
    mesh.SetName("tank");
    // With no warehouse to take it, the mesh stays a plain local object and the handle stays
    // empty.
    ref.Attach(&mesh);
    EXPECT_FALSE(ref.IsValid());
    EXPECT_FALSE(mesh.IsInInventory());
    // One assertion each from Find, Load and Attach.
    EXPECT_EQ(asserts.Count(), 3u);
}

TEST_F(InventoryTest, NamesSharingAKeyAreToldApartByName)
{
    // Two names with the same lookup2 hash, so the same key in every frame.
    ASSERT_EQ(Inv::Warehouse::MakeKey("name61136", 0), Inv::Warehouse::MakeKey("name119631", 0));
    AddMesh("name61136", 1);
    AddMesh("name119631", 2);
    ASSERT_NE(Found("name61136"), nullptr);
    // Both entries carry the same key, so the search cannot stop at the first match of the key but
    // has to compare names as well.
    ASSERT_NE(Found("name119631"), nullptr);
    EXPECT_EQ(Found("name61136")->version, 1);
    EXPECT_EQ(Found("name119631")->version, 2);
    EXPECT_EQ(
        messages.Count("Frame '_ROOT_FRAME_': 'Mesh' Key collision with 'name119631' added to inventory."),
        1u);

    Inventory::Ref<Mesh> first;
    ASSERT_TRUE(Inventory::Find(first, "name61136"));
    Mesh* mesh = first.Get();
    first.Reset();
    W().Remove(mesh, &s_meshType);
    EXPECT_EQ(Found("name61136"), nullptr);
    // Taking out one entry must not cut off the other one that shares its key.
    ASSERT_NE(Found("name119631"), nullptr);
    EXPECT_EQ(Found("name119631")->version, 2);
}

TEST_F(InventoryTest, ManyAssetsSurviveGrowthAndRemovalInOrder)
{
    // Every seventh name is registered twice; the first of the two must be found as long as it is
    // registered, the second after it is removed.
    std::map<std::string, std::vector<Mesh*>> expected;
    std::vector<Mesh*> all;
    for (int i = 0; i < 3000; ++i)
    {
        // A multiple of seven goes under a seventh of its number: 1 and 7 both give "art/mesh1",
        // and 3 and 21 both give "art/mesh3".
        const std::string name = "art/mesh" + std::to_string(i % 7 == 0 ? i / 7 : i);
        Mesh* mesh = new Mesh(i);
        mesh->SetName(name.c_str());
        Inventory::Ref<Mesh> ref;
        ref.Attach(mesh);
        // Kept in order of registration, so the front of a list is the mesh a lookup must return.
        expected[name].push_back(mesh);
        all.push_back(mesh);
    }
    ASSERT_EQ(W().GetCount(&s_meshType), 3000u);
    for (size_t i = 0; i < all.size(); i += 3)
    {
        Mesh* mesh = all[i];
        // The name is read and the list updated before Remove, which destroys the mesh.
        std::vector<Mesh*>& list = expected[mesh->GetName()];
        list.erase(std::find(list.begin(), list.end(), mesh));
        W().Remove(mesh, &s_meshType);
    }
    // Every third index from 0 to 2997 was removed, 1000 in all.
    EXPECT_EQ(W().GetCount(&s_meshType), 2000u);
    EXPECT_EQ(asserts.Count(), 0u);
    // Meshes 3 and 21 are both gone, so the list for "art/mesh3" is empty and the lookup must give
    // null. Meshes 1 and 7 both remain, and "art/mesh1" must give mesh 1.
    for (const auto& [name, list] : expected)
        EXPECT_EQ(Found(name.c_str()), list.empty() ? nullptr : list.front()) << name;
}
