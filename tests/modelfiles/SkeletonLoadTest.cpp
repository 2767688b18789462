/*
 * Round-trips skeletons through two chunky file layouts and pins down their bytes, what they
 * refuse and how they report it. A skeleton is saved to bytes in memory and loaded from them
 * again, with no file on disk. Checks shared by both layouts loop over one table of save and load
 * functions, while checks on one layout build its file by hand from nested chunk helpers and call
 * its functions directly. Skeletons are compared by bone index, so bone order is part of what must
 * survive. Refusals arrive as exceptions, told apart by code, type or message text.
 */
#include "ModelFileBytes.h"
#include "filesystem/ByteStream.h"
#include "modelfiles/SkeletonLoadFinal.h"
#include "modelfiles/SkeletonLoadGeneric.h"
#include "support/MathTestSupport.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;
using namespace test;

namespace
{
using LoadFn = std::unique_ptr<Skeleton> (*)(Chunky&);
using SaveFn = void (*)(Chunky&, const Skeleton&);

// The reader is a local that must outlive the load call, because the loader pulls its data through
// the chunky that Open returns. An exception from the loader passes straight through to the test.
std::unique_ptr<Skeleton> LoadImage(const Bytes& file, LoadFn load)
{
    ChunkyReader reader(file);
    return load(reader.Open());
}

Bytes SaveImage(const Skeleton& skeleton, SaveFn save)
{
    ChunkyWriter writer;
    save(*writer, skeleton);
    return writer.Result();
}

Quatf RotationZ(float angle)
{
    Quatf q;
    return Quatf::FromAxisAngle(q, Vector3f(0, 0, 1), angle);
}

// root <- arm <- hand, each moved and turned relative to its parent.
std::unique_ptr<Skeleton> MakeArm()
{
    auto skeleton = std::make_unique<Skeleton>(3);
    const char* names[] = {"root", "arm", "hand"};
    // Position and angle differ from bone to bone, so swapped bones or components show up. Bone 2,
    // for example, stands at (2, 4, 0.5) and is turned by 0.9.
    for (u32 i = 0; i < 3; ++i)
    {
        Bone& bone = skeleton->GetBone(i);
        bone.SetName(ra::MakeName(names[i]));
        bone.SetPosition(Vector3f(float(i), 2.0f * i, 0.5f));
        bone.SetRotation(RotationZ(0.3f * (i + 1)));
        // Parents are given by index, and InvalidIndex marks the root. Going upwards, each parent
        // comes before its child, the order the generic loader insists on.
        EXPECT_TRUE(skeleton->SetParent(i, i == 0 ? Bone::InvalidIndex : i - 1));
    }
    // The reference pose depends on all parents and local transforms, so it is built last.
    // ExpectSameSkeleton compares it with the pose found after loading.
    EXPECT_TRUE(skeleton->BuildRefPose());
    return skeleton;
}

void ExpectSameSkeleton(const Skeleton& expected, const Skeleton& actual)
{
    // A fatal check, since with differing counts the loop would index bones that one of the
    // skeletons does not have.
    ASSERT_EQ(expected.GetBoneCount(), actual.GetBoneCount());
    for (u32 i = 0; i < expected.GetBoneCount(); ++i)
    {
        const Bone& a = expected.GetBone(i);
        const Bone& b = actual.GetBone(i);
        EXPECT_EQ(a.GetName(), b.GetName()) << i;
        // The parent pointers belong to two different skeletons and can never be equal, so the
        // parents are compared by index, with InvalidIndex standing for none.
        EXPECT_EQ(a.GetParent() ? a.GetParent()->GetSkeletonIndex() : Bone::InvalidIndex,
                  b.GetParent() ? b.GetParent()->GetSkeletonIndex() : Bone::InvalidIndex)
            << i;
        EXPECT_TRUE(Near(a.GetPosition(), b.GetPosition())) << i;
        EXPECT_TRUE(Near(a.GetRotation(), b.GetRotation())) << i;
        EXPECT_TRUE(Near(a.GetRefTransform(), b.GetRefTransform())) << i;
    }
}

struct Layout
{
    const char* name;
    SaveFn save;
    LoadFn load;
};

// A layout added here runs through every test that loops over the table. The name serves only to
// tell the layouts apart in failure output.
const Layout kLayouts[] = {
    {"generic", SkeletonLoadGeneric::Save, SkeletonLoadGeneric::Load},
    {"final", SkeletonLoadFinal::Save, SkeletonLoadFinal::Load},
};

// The body is 32 bytes: the parent index, three floats of position and four of rotation with w
// last. The name travels in the chunk's header and not in the body.
Bytes Bone5(const std::string& name, u32 parent, const Vector3f& p, const Quatf& q)
{
    return Data("BONE", 5, name, Le32(parent) + Floats({p.x, p.y, p.z, q.x, q.y, q.z, q.w}));
}

// The count is written as given and never checked against the bones, so a test can claim more or
// fewer than it supplies.
Bytes GenericSkeleton(u32 count, const Bytes& bones, u32 folderVersion = 3)
{
    return ChunkyFileHeader() + Fold("SKEL", folderVersion, "", Data("INFO", 1, "", Le32(count)) + bones);
}
} // namespace

TEST(SkeletonLoad, BothLayoutsReadBackNamesParentsTransformsAndReferencePose)
{
    const auto arm = MakeArm();
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        const auto loaded = LoadImage(SaveImage(*arm, layout.save), layout.load);
        ExpectSameSkeleton(*arm, *loaded);
    }
}

TEST(SkeletonLoad, EmptySkeletonReadsBackWithoutBones)
{
    const Skeleton empty(0);
    for (const Layout& layout : kLayouts)
        EXPECT_EQ(0u, LoadImage(SaveImage(empty, layout.save), layout.load)->GetBoneCount()) << layout.name;
}

TEST(SkeletonLoad, GenericWriterStoresRootParentAsAllOnes)
{
    // The bone gets only a name. The expected bytes therefore also pin the defaults of a new bone:
    // no parent, position zero and the identity rotation.
    Skeleton single(1);
    single.GetBone(0).SetName(ra::MakeName("root"));
    const Bytes expected = GenericSkeleton(1, Bone5("root", 0xFFFFFFFF, Vector3f::Zero(), Quatf::Identity()));
    EXPECT_EQ(expected, SaveImage(single, SkeletonLoadGeneric::Save));
    EXPECT_EQ(nullptr, LoadImage(expected, SkeletonLoadGeneric::Load)->GetBone(0).GetParent());
}

TEST(SkeletonLoad, FinalWriterStoresCountThenNamedBones)
{
    Skeleton single(1);
    single.GetBone(0).SetName(ra::MakeName("root"));
    single.GetBone(0).SetPosition(Vector3f(1, 2, 3));
    // The final layout has no chunk per bone. One data chunk holds the count and then, bone after
    // bone, the name, the parent and seven floats.
    const Bytes expected =
        ChunkyFileHeader() +
        Data("SKEL", 5, "", Le32(1) + Str("root") + Le32(0xFFFFFFFF) + Floats({1, 2, 3, 0, 0, 0, 1}));
    EXPECT_EQ(expected, SaveImage(single, SkeletonLoadFinal::Save));
}

TEST(SkeletonLoad, OlderBoneVersionsTakeTheirTransformFromTheMatrix)
{
    const Quatf rotation = RotationZ(0.7f);
    Matrix43f local;
    Matrix43f::FromQuatf(local, rotation, Vector3f(1, 2, 3));
    Bytes matrix;
    for (const Vector3f& row : local.row)
        matrix += Floats({row.x, row.y, row.z});
    // These words and the 7s, 8s and 9s below are decoys around the matrix. A reader that skips
    // the wrong number of bytes picks them up, and the position is no longer (1, 2, 3).
    const Bytes skipped4 = Le32(0xDEADBEEF);
    const Bytes vectors = Floats({9, 9, 9, 8, 8, 8});
    struct Case
    {
        u32 version;
        Bytes content;
    };
    // Version 1 has three floats before the matrix that version 2 lacks, version 3 loses the
    // trailing word, and version 4 also loses the six floats after the matrix.
    const Case cases[] = {
        {1, skipped4 + Floats({7, 7, 7}) + matrix + vectors + skipped4},
        {2, skipped4 + matrix + vectors + skipped4},
        {3, skipped4 + matrix + vectors},
        {4, skipped4 + matrix},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // The root has the identity transform, so the child's reference transform equals its local
        // matrix and can be compared with it directly.
        const Bytes file = GenericSkeleton(2, Bone5("root", 0xFFFFFFFF, Vector3f::Zero(), Quatf::Identity()) +
                                                  Data("BONE", c.version, "child", Le32(0) + c.content));
        const auto skeleton = LoadImage(file, SkeletonLoadGeneric::Load);
        const Bone& child = skeleton->GetBone(1);
        EXPECT_EQ(ra::MakeName("child"), child.GetName());
        EXPECT_EQ(&skeleton->GetBone(0), child.GetParent());
        EXPECT_TRUE(Near(Vector3f(1, 2, 3), child.GetPosition()));
        EXPECT_TRUE(Near(local, child.GetRefTransform()));
        // A quaternion and its negative describe the same rotation, and one recovered from a
        // matrix may come out with either sign.
        EXPECT_TRUE(Near(rotation, child.GetRotation()) || Near(rotation * -1.0f, child.GetRotation()));
    }
}

TEST(SkeletonLoad, BadSkeletonFilesAreRefused)
{
    const Bytes root = Bone5("root", 0xFFFFFFFF, Vector3f::Zero(), Quatf::Identity());
    struct Case
    {
        const char* what;
        Bytes file;
        u32 code;
    };
    // Parents must lie inside the skeleton and before their child: with two bones, index 2 is
    // outside, and bone 0 may not name bone 1. The two wrong counts fail differently. A count of 2
    // with one bone runs past the end of the folder, while 0x40000000 is turned down as a bad
    // chunk.
    const Case cases[] = {
        {"parent outside the skeleton", GenericSkeleton(2, root + Bone5("a", 2, {}, Quatf::Identity())),
         Chunky::Code_Resource},
        {"parent after its child",
         GenericSkeleton(2, Bone5("a", 1, {}, Quatf::Identity()) +
                                Bone5("b", 0xFFFFFFFF, {}, Quatf::Identity())),
         Chunky::Code_Resource},
        {"own parent", GenericSkeleton(1, Bone5("a", 0, {}, Quatf::Identity())), Chunky::Code_Resource},
        {"bone without a name", GenericSkeleton(1, Bone5("", 0xFFFFFFFF, {}, Quatf::Identity())),
         Chunky::Code_Resource},
        {"fewer bones than counted", GenericSkeleton(2, root), Chunky::Code_PastChunkEnd},
        {"count beyond the folder", GenericSkeleton(0x40000000, root), Chunky::Code_BadChunk},
        {"newer bone",
         GenericSkeleton(1, Data("BONE", 6, "root", Le32(0xFFFFFFFF) + Floats({0, 0, 0, 0, 0, 0, 1}))),
         Chunky::Code_NewerVersion},
        {"newer folder", GenericSkeleton(1, root, 4), Chunky::Code_NewerVersion},
        {"newer info", ChunkyFileHeader() + Fold("SKEL", 3, "", Data("INFO", 2, "", Le32(1)) + root),
         Chunky::Code_NewerVersion},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            // Loading must end in a Chunky::Exception with the listed code. Another exception type
            // is not caught here and fails the test as well.
            LoadImage(c.file, SkeletonLoadGeneric::Load);
            ADD_FAILURE() << "loaded";
        }
        catch (const Chunky::Exception& e)
        {
            EXPECT_EQ(c.code, e.GetCode()) << e.what();
        }
    }
}

// Bone transforms are finite numbers in either layout: a file holding another fails its load, and
// the writer refuses such a skeleton, both naming the bone, the chunk and the value.
TEST(SkeletonLoad, BonesThatAreNotFiniteNumbersAreNeitherReadNorWritten)
{
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    // The index runs over seven floats, so 1 is the position's y, 2 its z and 6 the rotation's w.
    // Indices below 3 are reported as position, the others as rotation.
    const struct
    {
        u32 at; // among the arm's position and rotation (x, y, z, w)
        f32 value;
        const char* message;
    } cases[] = {
        {1, nan, "position value that is not a finite number (nan)"},
        {2, -inf, "position value that is not a finite number (-inf)"},
        {6, inf, "rotation value that is not a finite number (inf)"},
    };
    for (const Layout& layout : kLayouts)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(c.at));
            // The message names the chunk that holds the bone data, which is the whole skeleton's
            // chunk in the final layout and the bone's own in the generic one.
            const std::string expected = std::string("Bone 'arm' of chunk '") +
                                         (layout.load == SkeletonLoadFinal::Load ? "SKEL" : "BONE") +
                                         "' has a " + c.message + "!";
            const auto arm = MakeArm();
            // Saved before the bone is spoiled, because afterwards the writer refuses the skeleton
            // and there would be no bytes to damage.
            const Bytes good = SaveImage(*arm, layout.save);
            Bone& bone = arm->GetBone(1);
            Vector3f position = bone.GetPosition();
            Quatf rotation = bone.GetRotation();
            f32 values[7] = {position.x, position.y, position.z, rotation.x,
                             rotation.y, rotation.z, rotation.w};
            // The arm's seven floats form a 28-byte search key that finds its record in either
            // layout without knowing any offsets.
            const Bytes original =
                Floats({values[0], values[1], values[2], values[3], values[4], values[5], values[6]});
            values[c.at] = c.value;
            bone.SetPosition(Vector3f(values[0], values[1], values[2]));
            bone.SetRotation(Quatf(values[3], values[4], values[5], values[6]));
            try
            {
                SaveImage(*arm, layout.save);
                ADD_FAILURE() << "written";
            }
            catch (const Chunky::Exception& e)
            {
                EXPECT_EQ(expected, e.what());
            }
            Bytes bad = good;
            const size_t at = bad.find(original);
            ASSERT_NE(Bytes::npos, at);
            // Each float takes four bytes, so index 6 is replaced at offset 24 of the record. The
            // file keeps its length and its chunk sizes stay right.
            bad.replace(at + 4 * c.at, 4, Floats({c.value}));
            try
            {
                LoadImage(bad, layout.load);
                ADD_FAILURE() << "read";
            }
            catch (const Chunky::Exception& e)
            {
                EXPECT_EQ(expected, e.what());
            }
        }
    // An older bone's matrix is checked as it stands in the file.
    Bytes matrix = Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    // Element 10 of the twelve is the y of the fourth row, which holds the translation.
    matrix.replace(4 * 10, 4, Floats({inf}));
    try
    {
        LoadImage(GenericSkeleton(1, Data("BONE", 4, "old", Le32(0xFFFFFFFF) + Le32(0) + matrix)),
                  SkeletonLoadGeneric::Load);
        ADD_FAILURE() << "read";
    }
    catch (const Chunky::Exception& e)
    {
        EXPECT_STREQ("Bone 'old' of chunk 'BONE' has a transform value that is not a finite number (inf)!",
                     e.what());
    }
}

TEST(SkeletonLoad, BonesBeyondTheCountAreLeftUnread)
{
    const Bytes root = Bone5("root", 0xFFFFFFFF, Vector3f::Zero(), Quatf::Identity());
    // Surplus bones are no error, whereas too few are refused with Code_PastChunkEnd in the test
    // of bad files.
    const auto skeleton = LoadImage(GenericSkeleton(1, root + Bone5("extra", 0, {}, Quatf::Identity())),
                                    SkeletonLoadGeneric::Load);
    EXPECT_EQ(1u, skeleton->GetBoneCount());
}

TEST(SkeletonLoad, FinalRefusesLongNamesAndBadParents)
{
    const auto final = [](const Bytes& bone)
    { return ChunkyFileHeader() + Data("SKEL", 5, "", Le32(1) + bone); };
    const Bytes tail = Le32(0xFFFFFFFF) + Floats({0, 0, 0, 0, 0, 0, 1});
    // 260 characters is the longest name accepted. One more is stopped while the string is being
    // read, so the exception is the stream's and not the chunky's.
    EXPECT_EQ(1u,
              LoadImage(final(Str(std::string(260, 'b')) + tail), SkeletonLoadFinal::Load)->GetBoneCount());
    EXPECT_THROW(LoadImage(final(Str(std::string(261, 'b')) + tail), SkeletonLoadFinal::Load),
                 ByteStream::Exception);
    // The only bone names index 0, itself, as its parent.
    EXPECT_THROW(
        LoadImage(final(Str("b") + Le32(0) + Floats({0, 0, 0, 0, 0, 0, 1})), SkeletonLoadFinal::Load),
        Chunky::Exception);
    // Version 6 is refused even though the skeleton is empty, so the refusal cannot come from a
    // bone.
    EXPECT_THROW(LoadImage(ChunkyFileHeader() + Data("SKEL", 6, "", Le32(0)), SkeletonLoadFinal::Load),
                 Chunky::Exception);
}

TEST(SkeletonLoad, EveryCutOfEitherLayoutIsRefused)
{
    const auto arm = MakeArm();
    for (const Layout& layout : kLayouts)
    {
        SCOPED_TRACE(layout.name);
        ExpectEveryCutRefused<CodedException>(SaveImage(*arm, layout.save),
                                              [&](const Bytes& bytes) { LoadImage(bytes, layout.load); });
    }
}
