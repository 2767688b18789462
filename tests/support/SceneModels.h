#pragma once
// The real scenes of the installed assimp test models (package assimp-testmodels). A test that
// needs one fails when it is missing: ./dev setup installs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test
{
inline const std::string kSceneModels = "/usr/share/assimp/models/";

inline ::testing::AssertionResult SceneModelInstalled(const std::string& path)
{
    if (std::filesystem::exists(path))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the assimp test models are not installed (./dev setup installs "
                                            "assimp-testmodels): "
                                         << path;
}
} // namespace test

// Fails the test when the scene model at path is missing.
#define ES_REQUIRE_SCENE_MODEL(path) ASSERT_TRUE(test::SceneModelInstalled(path))
