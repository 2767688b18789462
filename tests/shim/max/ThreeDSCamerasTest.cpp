// Camera eyes and targets read from a 3DS file's chunk tree.
#include "max/ThreeDSCameras.h"
#include "support/SceneModels.h"
#include "support/Truncation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
using Bytes = std::vector<u8>;

// Low byte first, as 3DS files store their numbers, whatever the byte order of the machine: 0x4D3D
// becomes 3D 4D.
void Put16(Bytes& b, u16 v)
{
    b.push_back(u8(v));
    b.push_back(u8(v >> 8));
}
void Put32(Bytes& b, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(u8(v >> (8 * i)));
}
Bytes ChunkOf(u16 id, const Bytes& body)
{
    Bytes b;
    Put16(b, id);
    // A chunk's length counts its own header, two bytes of id and four of length, so an empty
    // chunk has length 6.
    Put32(b, u32(body.size() + 6));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// The first three numbers are the eye and the next three the target. Eight floats make a camera
// chunk of 6 + 32 = 38 bytes.
Bytes CameraObject(const char* name, std::initializer_list<float> numbers)
{
    Bytes camera;
    for (float f : numbers)
    {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        Put32(camera, bits);
    }
    // The extra byte keeps the terminating zero, which marks where the name ends and the nested
    // chunks begin.
    Bytes object(name, name + std::strlen(name) + 1);
    const Bytes chunk = ChunkOf(0x4700, camera);
    object.insert(object.end(), chunk.begin(), chunk.end());
    return ChunkOf(0x4000, object);
}
// The editor chunk starts at offset 6 and the first object at offset 12, which the offsets in the
// broken files below count on.
Bytes File(const std::vector<Bytes>& objects)
{
    Bytes editor;
    for (const Bytes& o : objects)
        editor.insert(editor.end(), o.begin(), o.end());
    return ChunkOf(0x4D4D, ChunkOf(0x3D3D, editor));
}

TEST(ThreeDSCameras, EyeAndTargetOfEachCamera)
{
    // Four objects give two cameras: the one with no camera chunk and the one with an infinite
    // target are passed over without failing the file.
    const Bytes file =
        File({CameraObject("Cam", {1, 2, 3, 4, 5, 6, 0, 35}), ChunkOf(0x4000, Bytes{'M', 0}),
              CameraObject("Bad", {1, 2, 3, std::numeric_limits<float>::infinity(), 5, 6, 0, 35}),
              CameraObject("Other", {0, 0, 0, 0, 0, -9, 0, 35})});
    std::vector<ThreeDSCamera> cameras;
    ASSERT_TRUE(ReadThreeDSCameras(file.data(), file.size(), cameras));
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].name, "Cam");
    EXPECT_EQ(cameras[0].position[2], 3.0f);
    EXPECT_EQ(cameras[0].target[0], 4.0f);
    EXPECT_EQ(cameras[1].name, "Other");
    EXPECT_EQ(cameras[1].target[2], -9.0f);
}

TEST(ThreeDSCameras, BrokenChunkTreesAreRefused)
{
    Bytes longChunk = File({CameraObject("Cam", {1, 2, 3, 4, 5, 6, 0, 35})});
    // With one camera named "Cam" the editor chunk is 54 bytes long in a file of 60; changing the
    // low byte makes it claim 255.
    longChunk[6 + 2] = 0xFF; // the editor chunk claims more than the file holds
    // The object's body ends before any zero byte, so its name has no end.
    Bytes noName = File({ChunkOf(0x4000, Bytes{'A', 'B'})});
    Bytes shortCamera = File({ChunkOf(0x4000,
                                      []
                                      {
                                          Bytes b{'C', 0};
                                          const Bytes c = ChunkOf(0x4700, Bytes(12, 0));
                                          b.insert(b.end(), c.begin(), c.end());
                                          return b;
                                      }())});
    Bytes tinyLength = File({CameraObject("Cam", {1, 2, 3, 4, 5, 6, 0, 35})});
    tinyLength[6 + 6 + 2] = 2; // an object chunk shorter than its own header
    tinyLength[6 + 6 + 3] = tinyLength[6 + 6 + 4] = tinyLength[6 + 6 + 5] = 0;
    Bytes otherKind = File({});
    // The first byte is the low half of the outer id, which turns from 0x4D4D into 0x4D3D.
    otherKind[0] = 0x3D;
    for (const Bytes& bad : {longChunk, noName, shortCamera, tinyLength, otherKind, Bytes{}})
    {
        // A leftover entry shows that a refusal also empties the caller's list.
        std::vector<ThreeDSCamera> cameras{{"stale", {}, {}}};
        EXPECT_FALSE(ReadThreeDSCameras(bad.data(), bad.size(), cameras));
        EXPECT_TRUE(cameras.empty());
    }
}

TEST(ThreeDSCameras, EveryCutOfARealFileIsRefused)
{
    const std::string path = test::kSceneModels + "3DS/TargetCameraAnim.3ds";
    ES_REQUIRE_SCENE_MODEL(path);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    test::ExpectEveryCutRefused(file,
                                [](const Bytes& bytes)
                                {
                                    std::vector<ThreeDSCamera> cameras;
                                    // A cut that parses but has lost the camera counts as refused.
                                    return ReadThreeDSCameras(bytes.data(), bytes.size(), cameras) &&
                                           cameras.size() == 1;
                                });
}
} // namespace
