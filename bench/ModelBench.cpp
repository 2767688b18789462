// The model data the exporter and the readers build in bulk: reference poses of skeletons, skin
// weights of vertices, bound volumes of point sets and their "BVOL" chunks, each beside a plain
// loop over float arrays or bytes on the same input.
#include "filesystem/Chunky.h"
#include "filesystem/RamStream.h"
#include "model/BoundVolume.h"
#include "model/Skeleton.h"
#include "model/VertexWeight.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;

namespace
{
// Both halves of a pair call the same seeded generator before their timed loop, so they work on
// equal data and only the conversion itself is measured. These sizes set the work of one
// iteration: 1000 skeletons of 64 bones make 64,000 bones, and 1000 sets of 1000 points make a
// million points. The item rates at the end of each benchmark are computed from the same
// constants, so a changed size carries through to both halves.
constexpr u32 kSkeletons = 1000;
constexpr u32 kBonesPerSkeleton = 64;
constexpr u32 kVertices = 1'000'000;
constexpr u32 kInfluencesPerVertex = 6;
constexpr u32 kPointSets = 1000;
constexpr u32 kPointsPerSet = 1000;

// The z component is shifted into the range 1 to 3, so the axis can't have zero length and
// normalising it never divides by zero. The angle stays between -3 and 3.
Quatf RandomRotation(std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const Vector3f axis = Vector3f(dist(rng), dist(rng), dist(rng) + 2.0f).GetNormalized();
    Quatf q;
    return Quatf::FromAxisAngle(q, axis, 3.0f * dist(rng));
}

struct LocalBone
{
    // Index within the bone's own skeleton, 0 to 63, not into the whole array; a root holds
    // Bone::InvalidIndex.
    u32 parent;
    Vector3f position;
    Quatf rotation;
};

// Skeletons of 64 bones; every bone's parent comes before it, the first of each skeleton is a root.
std::vector<LocalBone> RandomBones()
{
    // The fixed seed gives the same bones on each call, so the two reference pose benchmarks see
    // identical input.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<LocalBone> bones(kSkeletons * kBonesPerSkeleton);
    for (u32 i = 0; i < bones.size(); ++i)
    {
        const u32 local = i % kBonesPerSkeleton;
        // Halving gives a binary tree: bones 1 and 2 hang from bone 0, bones 3 and 4 from bone 1,
        // and bone 63 from bone 31, six levels below the root. Local bone 0 needs its own case
        // because 0 - 1 would wrap around in unsigned arithmetic.
        bones[i] = {local == 0 ? Bone::InvalidIndex : (local - 1) / 2,
                    {dist(rng), dist(rng), dist(rng)},
                    RandomRotation(rng)};
    }
    return bones;
}

void BuildRefPose_Skeleton(benchmark::State& state)
{
    const std::vector<LocalBone> bones = RandomBones();
    std::vector<std::unique_ptr<Skeleton>> skeletons;
    for (u32 s = 0; s < kSkeletons; ++s)
    {
        skeletons.push_back(std::make_unique<Skeleton>(kBonesPerSkeleton));
        // Ascending order means a bone's parent has already been set up when SetParent names it.
        for (u32 i = 0; i < kBonesPerSkeleton; ++i)
        {
            const LocalBone& b = bones[s * kBonesPerSkeleton + i];
            Bone& bone = skeletons.back()->GetBone(i);
            bone.SetPosition(b.position);
            bone.SetRotation(b.rotation);
            // A refusal here marks the run as failed before the timed loop starts, and the loop
            // body is then not run at all.
            if (!skeletons.back()->SetParent(i, b.parent))
                state.SkipWithError("parent refused");
        }
    }
    for (auto _ : state)
    {
        for (const auto& skeleton : skeletons)
            if (!skeleton->BuildRefPose())
                state.SkipWithError("reference pose refused");
        // Makes the compiler assume that memory is read and written here, so the poses stored
        // inside the skeletons count as used and the work can't be dropped.
        benchmark::ClobberMemory();
    }
    // The cast comes first so that the whole product is computed in 64 bits; at 64,000 bones per
    // iteration, 32 bits would overflow after about 67,000 iterations.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSkeletons * kBonesPerSkeleton);
}

// Rotation rows of the quaternion, composed with the parent's rows; the inverse by cofactors.
void BuildRefPose_Reference(benchmark::State& state)
{
    const std::vector<LocalBone> bones = RandomBones();
    // Twelve floats per bone: three rotation rows of three, then the translation at offsets 9 to
    // 11.
    std::vector<float> reference(12 * bones.size()), inverse(12 * bones.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < bones.size(); ++i)
        {
            const LocalBone& b = bones[i];
            const float x = b.rotation.x, y = b.rotation.y, z = b.rotation.z, w = b.rotation.w;
            // Rows are the images of the axes, for vectors multiplied from the left, and the
            // quaternion must have unit length. For a quarter turn about z, z and w are both about
            // 0.707, so the first row becomes (0, 1, 0): x turns into y.
            const float l[12] = {
                1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 2 * (x * y - w * z),
                1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 2 * (x * z + w * y), 2 * (y * z - w * x),
                1 - 2 * (x * x + y * y), b.position.x,        b.position.y,        b.position.z};
            float* m = &reference[12 * i];
            if (b.parent == Bone::InvalidIndex)
                std::copy(l, l + 12, m);
            else
            {
                // i - i % 64 is the first bone of this skeleton, to which the local parent index
                // is added. Bone 70 is local bone 6 with parent 2, so it reads entry 66, which
                // this pass has already written because parents come first.
                const float* p = &reference[12 * (i - i % kBonesPerSkeleton + b.parent)];
                // Local rows times parent rows. Only row 3 is a point, so only there is the
                // parent's translation added; the rotation rows are directions and must not be
                // shifted.
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 3; ++c)
                        m[3 * r + c] = l[3 * r] * p[c] + l[3 * r + 1] * p[3 + c] + l[3 * r + 2] * p[6 + c] +
                                       (r == 3 ? p[9 + c] : 0.0f);
            }
            float* v = &inverse[12 * i];
            // Cofactors of the first row. They serve twice: they give the determinant, and divided
            // by it they form the first column of the inverse, v[0], v[3] and v[6].
            const float c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8],
                        c2 = m[3] * m[7] - m[4] * m[6];
            // Products of rotations keep the determinant close to 1, so the division is well
            // defined for this input; a singular matrix would give infinities.
            const float invDet = 1.0f / (m[0] * c0 + m[1] * c1 + m[2] * c2);
            v[0] = c0 * invDet;
            v[1] = (m[2] * m[7] - m[1] * m[8]) * invDet;
            v[2] = (m[1] * m[5] - m[2] * m[4]) * invDet;
            v[3] = c1 * invDet;
            v[4] = (m[0] * m[8] - m[2] * m[6]) * invDet;
            v[5] = (m[2] * m[3] - m[0] * m[5]) * invDet;
            v[6] = c2 * invDet;
            v[7] = (m[1] * m[6] - m[0] * m[7]) * invDet;
            v[8] = (m[0] * m[4] - m[1] * m[3]) * invDet;
            // The inverse translation is the negated translation taken through the inverse
            // rotation, so v[0] to v[8] must be finished first. With no rotation, (1, 2, 3) gives
            // (-1, -2, -3).
            for (int c = 0; c < 3; ++c)
                v[9 + c] = -(m[9] * v[c] + m[10] * v[3 + c] + m[11] * v[6 + c]);
        }
        benchmark::DoNotOptimize(inverse.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bones.size()));
}

struct Influence
{
    u8 bone;
    f32 weight;
};

// Six influences per vertex, as a skin modifier hands them over. None is left between 0 and the
// noise floor, which would be traced: the benchmark measures the weights, not the debug output.
std::vector<Influence> RandomInfluences()
{
    std::mt19937 rng(12);
    // 81 possible bones for six draws, so about one vertex in six names some bone twice and the
    // merging step has real work.
    std::uniform_int_distribution<int> bone(0, 80);
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    std::vector<Influence> influences(size_t(kVertices) * kInfluencesPerVertex);
    for (u32 v = 0; v < kVertices; ++v)
    {
        Influence* in = &influences[size_t(v) * kInfluencesPerVertex];
        float sum = 0;
        for (u32 i = 0; i < kInfluencesPerVertex; ++i)
        {
            in[i] = {u8(bone(rng)), weight(rng)};
            // Cubing spreads the weights: 0.9 becomes 0.729 but 0.1 only 0.001, so a vertex tends
            // to have a few strong influences and some negligible ones.
            in[i].weight *= in[i].weight * in[i].weight;
            sum += in[i].weight;
        }
        for (u32 i = 0; i < kInfluencesPerVertex; ++i)
        {
            // The extra 1.001 brings the total to about 0.999, leaving room for rounding below 1.
            // The threshold is compared after this division, since it applies to the scaled
            // weight, not to the raw draw.
            in[i].weight /= sum * 1.001f;
            if (in[i].weight < VertexWeight::PruneThreshold)
                in[i].weight = 0;
        }
    }
    return influences;
}

void SkinWeights_VertexWeight(benchmark::State& state)
{
    const std::vector<Influence> influences = RandomInfluences();
    std::vector<VertexWeight::Packed> out(kVertices);
    for (auto _ : state)
    {
        for (u32 v = 0; v < kVertices; ++v)
        {
            // A new accumulator for each vertex, so no influence carries over. The six weights
            // must be added before merging, and merged before the normalised result is written to
            // out.
            VertexWeight weight;
            const Influence* in = &influences[size_t(v) * kInfluencesPerVertex];
            for (u32 i = 0; i < kInfluencesPerVertex; ++i)
                weight.AddWeight(in[i].bone, in[i].weight);
            weight.MergeAndPrune();
            weight.GetNormalised(out[v]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

// The same result with plain loops: merge equal bones, keep the four strongest, drop the weak ones,
// order by bone and normalise.
void SkinWeights_Reference(benchmark::State& state)
{
    const std::vector<Influence> influences = RandomInfluences();
    std::vector<VertexWeight::Packed> out(kVertices);
    for (auto _ : state)
    {
        for (u32 v = 0; v < kVertices; ++v)
        {
            const Influence* source = &influences[size_t(v) * kInfluencesPerVertex];
            Influence merged[kInfluencesPerVertex];
            u32 n = 0;
            for (u32 i = 0; i < kInfluencesPerVertex; ++i)
            {
                // Linear search among the distinct bones found so far. Bones 5, 9, 5 with weights
                // 0.4, 0.3, 0.2 end as bone 5 with 0.6 and bone 9 with 0.3, n being 2. At most six
                // entries arise, which is the size of merged.
                u32 j = 0;
                while (j < n && merged[j].bone != source[i].bone)
                    ++j;
                if (j == n)
                    merged[n++] = source[i];
                else
                    merged[j].weight += source[i].weight;
            }
            Influence kept[4];
            u32 k = 0;
            for (; k < 4 && n > 0; ++k)
            {
                // Picks the strongest remaining entry; on a tie the strict comparison keeps the
                // earlier one.
                u32 best = 0;
                for (u32 i = 1; i < n; ++i)
                    best = merged[i].weight > merged[best].weight ? i : best;
                // The strongest one left is already too weak, so the others are too and the search
                // can stop. Influences zeroed by the generator end here as well.
                if (merged[best].weight < 0.003f)
                    break;
                kept[k] = merged[best];
                // Removes the chosen entry by moving the last one into its place, so it has to be
                // copied to kept beforehand. The order of merged is lost, which doesn't matter
                // because the next round searches it all.
                merged[best] = merged[--n];
            }
            // Insertion sort by bone index; merging has left each bone only once, so the order is
            // unambiguous.
            for (u32 i = 1; i < k; ++i)
                for (u32 j = i; j > 0 && kept[j - 1].bone > kept[j].bone; --j)
                    std::swap(kept[j - 1], kept[j]);
            float sum = 0;
            for (u32 i = 0; i < k; ++i)
                sum += kept[i].weight;
            // With nothing kept the sum is 0, and the factor becomes 0 instead of dividing by
            // zero. Weights 0.5 and 0.3 give a factor of 1.25 and become 0.625 and 0.375.
            const float factor = sum > 0 ? 1.0f / sum : 0.0f;
            VertexWeight::Packed& p = out[v];
            for (u32 i = 0; i < 4; ++i)
            {
                // Only three weights are stored for four bones; as the kept weights add up to 1,
                // the fourth is one minus the other three. Unused slots get weight 0 and
                // EmptyBone.
                if (i < 3)
                    p.weight[i] = i < k ? kept[i].weight * factor : 0.0f;
                p.bone[i] = i < k ? kept[i].bone : VertexWeight::EmptyBone;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

std::vector<Vector3f> RandomPoints()
{
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> dist(-50.0f, 50.0f);
    // One contiguous array: set s starts at point s * 1000.
    std::vector<Vector3f> points(size_t(kPointSets) * kPointsPerSet);
    for (Vector3f& p : points)
        p = Vector3f(dist(rng), dist(rng), dist(rng));
    return points;
}

// One volume per point set, all merged into one, as the exporter bounds meshes and their group.
void BoundPoints_BoundVolume(benchmark::State& state)
{
    const std::vector<Vector3f> points = RandomPoints();
    for (auto _ : state)
    {
        BoundVolume group;
        for (u32 s = 0; s < kPointSets; ++s)
        {
            BoundVolume mesh;
            mesh.SetFromPoints(&points[size_t(s) * kPointsPerSet], kPointsPerSet);
            group.Merge(mesh);
        }
        benchmark::DoNotOptimize(group);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPointSets * kPointsPerSet);
}

void BoundPoints_Reference(benchmark::State& state)
{
    const std::vector<Vector3f> source = RandomPoints();
    std::vector<float> points(3 * source.size());
    // Flattens the points before timing starts; copying three floats from x relies on x, y and z
    // lying next to each other in Vector3f.
    for (size_t i = 0; i < source.size(); ++i)
        std::copy(&source[i].x, &source[i].x + 3, &points[3 * i]);
    for (auto _ : state)
    {
        // Infinite limits of opposite sign let the first set replace them without a special case.
        float groupMin[3] = {INFINITY, INFINITY, INFINITY}, groupMax[3] = {-INFINITY, -INFINITY, -INFINITY};
        float radius = 0;
        for (u32 s = 0; s < kPointSets; ++s)
        {
            const float* p = &points[size_t(s) * kPointsPerSet * 3];
            // Starting from the first point lets the loop begin at 1, but needs a set with at
            // least one point.
            float min[3] = {p[0], p[1], p[2]}, max[3] = {p[0], p[1], p[2]};
            for (u32 i = 1; i < kPointsPerSet; ++i)
                for (int c = 0; c < 3; ++c)
                {
                    min[c] = std::min(min[c], p[3 * i + c]);
                    max[c] = std::max(max[c], p[3 * i + c]);
                }
            float r2 = 0;
            for (int c = 0; c < 3; ++c)
            {
                groupMin[c] = std::min(groupMin[c], min[c]);
                groupMax[c] = std::max(groupMax[c], max[c]);
                // A quarter of the squared extent is the square of half the extent, so the root is
                // half the diagonal of the group's box. Extents 6, 8 and 0 give 9 + 16 = 25 and a
                // radius of 5. It is recomputed after each set, and the last value stands.
                r2 += (groupMax[c] - groupMin[c]) * (groupMax[c] - groupMin[c]) * 0.25f;
            }
            radius = std::sqrt(r2);
        }
        benchmark::DoNotOptimize(groupMin);
        benchmark::DoNotOptimize(groupMax);
        benchmark::DoNotOptimize(radius);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPointSets * kPointsPerSet);
}

constexpr u32 kChunks = 100'000;

std::vector<BoundVolume> RandomVolumes()
{
    std::mt19937 rng(14);
    std::uniform_real_distribution<float> dist(-50.0f, 50.0f);
    std::vector<BoundVolume> volumes(kChunks);
    for (BoundVolume& bv : volumes)
    {
        Math::Matrix3f axes;
        Math::Matrix3f::FromQuatf(axes, RandomRotation(rng));
        // The rotation matrix supplies perpendicular unit axes, and fabs keeps the three sizes
        // from being negative.
        bv.SetFromOBB(OBBf({dist(rng), dist(rng), dist(rng)},
                           {std::fabs(dist(rng)), std::fabs(dist(rng)), std::fabs(dist(rng))}, axes));
    }
    return volumes;
}

// Every volume written as a chunk of a file in memory and read back.
void BoundVolumeChunks_Chunky(benchmark::State& state)
{
    const std::vector<BoundVolume> volumes = RandomVolumes();
    std::vector<BoundVolume> read(kChunks);
    RamStream out;
    // 8,388,608 bytes, allocated once outside the timed loop; that leaves about 83 bytes for each
    // of the 100,000 chunks.
    out.Allocate(8u << 20, ByteStream::Mode_Write);
    for (auto _ : state)
    {
        // Rewinds so that each iteration overwrites the chunks of the one before instead of
        // appending to them.
        out.Seek(0);
        {
            // The inner scope ends the writer and its adapter before the buffer is handed to the
            // reader.
            ByteStreamAdapter adapter(&out);
            Chunky writer(adapter);
            for (const BoundVolume& bv : volumes)
                WriteBoundVolumeChunk(writer, bv);
        }
        RamStream in;
        in.Attach(out.GetBuffer(), out.GetSize(), false, ByteStream::Mode_Read);
        ByteStreamAdapter adapter(&in);
        Chunky reader(adapter);
        // Chunks come back in the order they were written, and exactly as many are read as were
        // saved.
        for (BoundVolume& bv : read)
            ReadBoundVolumeChunk(reader, bv);
        benchmark::DoNotOptimize(read.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunks);
}

// The same bytes (chunk header, valid byte, box) copied into a buffer and back, no checks.
void BoundVolumeChunks_Reference(benchmark::State& state)
{
    const std::vector<BoundVolume> volumes = RandomVolumes();
    std::vector<BoundVolume> read(kChunks);
    constexpr size_t kRecord = 20 + 1 + sizeof(OBBf);
    std::vector<u8> buffer(kChunks * kRecord);
    for (auto _ : state)
    {
        u8* p = buffer.data();
        for (const BoundVolume& bv : volumes)
        {
            const u32 header[5] = {'DATA', 'BVOL', 2, 61, 0};
            std::memcpy(p, header, 20);
            p[20] = 1;
            // The box starts at offset 21, which is not aligned for floats, so it is copied
            // bytewise and not accessed through an OBBf pointer.
            std::memcpy(p + 21, &bv.GetOBB(), sizeof(OBBf));
            p += kRecord;
        }
        // Back to the first record; the read pass steps over header and valid byte without looking
        // at them.
        p = buffer.data();
        for (BoundVolume& bv : read)
        {
            OBBf box;
            std::memcpy(&box, p + 21, sizeof(OBBf));
            bv.SetFromOBB(box);
            p += kRecord;
        }
        benchmark::DoNotOptimize(read.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunks);
}
} // namespace

// Each benchmark is registered next to its plain counterpart, so the two times appear on
// neighbouring lines, in milliseconds.
BENCHMARK(BuildRefPose_Skeleton)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildRefPose_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(SkinWeights_VertexWeight)->Unit(benchmark::kMillisecond);
BENCHMARK(SkinWeights_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundPoints_BoundVolume)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundPoints_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundVolumeChunks_Chunky)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundVolumeChunks_Reference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
