#pragma once
// Textures kept once for a whole team of models: their shaders take the texture's name and are
// written as references to one shared shader file.

// The name, in any letter case, contains "texture_share".
bool IsSharedTexture(const char* name);
