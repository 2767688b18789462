// Materials of the scene loader: standard and multi/sub-object materials with bitmap maps.
#include "max/SceneImportLoader.h"

#include <filesystem>
#include <strings.h>
#include <sys/stat.h>

namespace SceneLoad
{
namespace
{
// Scene files name their maps as written on a system whose file names ignore letter case: each
// part of the path that is not on disk as written takes the spelling of the one entry that
// differs from it only in case.
std::filesystem::path FindIgnoringCase(const std::filesystem::path& path)
{
    // The error_code overloads keep file system failures from throwing: a folder that cannot be
    // read counts as holding no match.
    std::error_code ec;
    // A path that exists as written is returned before any folder is listed, so an exact spelling
    // wins over an entry that differs in case.
    if (std::filesystem::exists(path, ec))
        return path;
    std::filesystem::path found;
    for (const std::filesystem::path& part : path)
    {
        const std::filesystem::path next = found / part;
        // The first part has nothing before it to list, so it is taken unchecked: "/" for an
        // absolute path, the first name for a relative one. From then on found holds the spelling
        // on disk, and each later part is looked up inside it.
        if (found.empty() || std::filesystem::exists(next, ec))
        {
            found = next;
            continue;
        }
        std::filesystem::path match;
        // If found cannot be opened or is not a folder, the iterator starts at its end and match
        // stays empty.
        for (const auto& entry : std::filesystem::directory_iterator(found, ec))
            if (strcasecmp(entry.path().filename().c_str(), part.c_str()) == 0)
            {
                match = entry.path();
                break;
            }
        // One part without a match ends the search. The caller gets its own path back, which does
        // not exist, and its test for a regular file then fails.
        if (match.empty())
            return path;
        found = match;
    }
    return found;
}
} // namespace

std::string Loader::ResolveMapPath(const std::string& file, std::vector<std::string>* places) const
{
    std::string p = file;
    // Backslashes are turned first, because the tests below and std::filesystem on this platform
    // take only '/' as a separator.
    std::replace(p.begin(), p.end(), '\\', '/');
    const bool driveLetter = p.size() > 1 && p[1] == ':';
    const std::filesystem::path folder(m_folder);
    std::filesystem::path written;
    // The drive letter is dropped and the rest is looked up from the root: "C:\maps\wood.bmp" is
    // tried as "/maps/wood.bmp". The added "/" also makes "C:wood.bmp" absolute; a doubled slash
    // goes in lexically_normal.
    if (driveLetter)
        written = "/" + p.substr(2);
    else if (!p.empty() && p[0] == '/')
        written = p;
    else
        written = folder / p;
    // The places are tried in order: the path as written, then the bare file name in the scene's
    // folder. With the folder "/scenes", "tex/wood.bmp" gives "/scenes/tex/wood.bmp" and
    // "/scenes/wood.bmp", while "wood.bmp" gives the same place twice and is kept once. looked
    // therefore holds one or two entries, and looked[0] is there in both cases.
    std::vector<std::filesystem::path> looked{written.lexically_normal()};
    const std::filesystem::path name = std::filesystem::path(p).filename();
    if (!name.empty() && (folder / name).lexically_normal() != looked[0])
        looked.push_back((folder / name).lexically_normal());
    std::error_code ec;
    for (const std::filesystem::path& place : looked)
    {
        const std::filesystem::path found = FindIgnoringCase(place);
        if (std::filesystem::is_regular_file(found, ec))
            return found.string();
    }
    // The places are reported only when none held a file, so AddMaps can take a filled list as a
    // failed search.
    if (places)
        for (const std::filesystem::path& place : looked)
            places->push_back(place.string());
    // A map not found keeps a path that can be recognised: one with a drive letter keeps the
    // letter, another gets the first place looked at.
    return driveLetter ? std::filesystem::path(p).lexically_normal().string() : looked[0].string();
}

void Loader::AddMaps(StdMat2* mtl, const aiMaterial* m)
{
    struct Slot
    {
        aiTextureType type;
        int id;
        const char* role;
    };
    // The order of the rows matters. Where several types share a slot, the first one that gets a
    // bitmap holds it, so diffuse goes before base colour and normal before height. An id of -1
    // marks a type that has no slot and is only reported.
    static const Slot kSlots[] = {
        {aiTextureType_DIFFUSE, StdMapID::Diffuse, "diffuse"},
        {aiTextureType_BASE_COLOR, StdMapID::Diffuse, "base colour"},
        {aiTextureType_AMBIENT, StdMapID::Ambient, "ambient"},
        {aiTextureType_SPECULAR, StdMapID::Specular, "specular"},
        {aiTextureType_SHININESS, StdMapID::Shininess, "glossiness"},
        {aiTextureType_EMISSIVE, StdMapID::SelfIllum, "emissive"},
        {aiTextureType_EMISSION_COLOR, StdMapID::SelfIllum, "emission colour"},
        {aiTextureType_OPACITY, StdMapID::Opacity, "opacity"},
        {aiTextureType_NORMALS, StdMapID::Bump, "normal"},
        {aiTextureType_HEIGHT, StdMapID::Bump, "height"},
        {aiTextureType_REFLECTION, StdMapID::Reflection, "reflection"},
        {aiTextureType_DISPLACEMENT, StdMapID::Displacement, "displacement"},
        {aiTextureType_LIGHTMAP, -1, "light"},
        {aiTextureType_AMBIENT_OCCLUSION, -1, "ambient occlusion"},
        {aiTextureType_METALNESS, -1, "metalness"},
        {aiTextureType_DIFFUSE_ROUGHNESS, -1, "roughness"},
        {aiTextureType_SHEEN, -1, "sheen"},
        {aiTextureType_CLEARCOAT, -1, "clear coat"},
        {aiTextureType_TRANSMISSION, -1, "transmission"},
        {aiTextureType_NORMAL_CAMERA, -1, "camera normal"},
        {aiTextureType_UNKNOWN, -1, "unknown"},
    };
    const std::string mtlName = mtl->GetName();
    for (const Slot& slot : kSlots)
    {
        const unsigned count = m->GetTextureCount(slot.type);
        if (count == 0)
            continue;
        // These are the values used for properties that the file leaves out: the first UV set,
        // full strength and tiling both ways. modes needs two elements because GetTexture writes
        // one for U and one for V.
        aiString file;
        aiTextureMapping mapping = aiTextureMapping_UV;
        unsigned uvIndex = 0;
        ai_real blend = 1.0;
        aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
        if (m->GetTexture(slot.type, 0, &file, &mapping, &uvIndex, &blend, nullptr, modes) != AI_SUCCESS)
            continue;
        const std::string fileName = file.C_Str();
        if (slot.id < 0)
        {
            Note("material '" + mtlName + "': its " + slot.role + " map '" + fileName +
                 "' is not shown by a standard material");
            continue;
        }
        if (count > 1)
            Note("material '" + mtlName + "': only the first of its " + std::to_string(count) + " " +
                 slot.role + " maps is shown");
        // The slot was filled by an earlier row. The cast holds because this method puts nothing
        // but BitmapTex objects into the slots. Resolved paths are compared, so a picture listed
        // under both types, even in different spellings, causes no message.
        if (mtl->GetSubTexmap(slot.id))
        {
            auto* held = static_cast<BitmapTex*>(mtl->GetSubTexmap(slot.id));
            if (ResolveMapPath(fileName) != held->GetMapName())
                Note("material '" + mtlName + "': its " + slot.role + " map '" + fileName +
                     "' shares a slot with another map and is not shown");
            continue;
        }
        // places stays empty when the file is found. It then holds one or two paths, which picks
        // between the two messages below.
        std::vector<std::string> places;
        const std::string path = fileName.empty() ? std::string() : ResolveMapPath(fileName, &places);
        struct stat st;
        const bool onDisk = !path.empty() && ::stat(path.c_str(), &st) == 0;
        // Some readers name the pictures a file holds after the files they came from ("skin.bmp"):
        // one of those not on disk is the scene file's own, like a "*0".
        if (fileName.empty() || fileName[0] == '*' ||
            (!onDisk && m_scene->GetEmbeddedTexture(fileName.c_str())))
        {
            Note("material '" + mtlName + "': its " + slot.role + " map " +
                 (fileName.empty() || fileName[0] == '*' ? std::string() : "'" + fileName + "' ") +
                 "is an image inside the scene file, which a bitmap cannot show");
            continue;
        }
        // The bitmap is created only after every test that can skip the map, so none is left
        // without a material.
        auto* bitmap = m_host.Create<BitmapTex>();
        bitmap->SetMapName(path.c_str());
        bitmap->SetName(std::filesystem::path(path).filename().string().c_str());
        if (places.size() > 1)
            Note("material '" + mtlName + "': its " + slot.role + " map '" + fileName + "' is neither at '" +
                 places[0] + "' nor at '" + places[1] + "'");
        else if (!onDisk)
            Note("material '" + mtlName + "': its " + slot.role + " map '" + path + "' is not on disk");
        StdUVGen* uv = bitmap->GetUVGen();
        // The file counts UV sets from 0 and the host counts map channels from 1, so set 0 becomes
        // channel 1.
        uv->SetMapChannel(int(uvIndex) + 1);
        // U and V are handled separately. A mode other than wrap or mirror adds no bit, so that
        // direction does not repeat.
        int tiling = 0;
        const int wrap[2] = {U_WRAP, V_WRAP}, mirror[2] = {U_MIRROR, V_MIRROR};
        for (int i = 0; i < 2; ++i)
        {
            if (modes[i] == aiTextureMapMode_Wrap)
                tiling |= wrap[i];
            else if (modes[i] == aiTextureMapMode_Mirror)
                tiling |= mirror[i];
        }
        uv->SetTextureTiling(tiling);
        aiUVTransform transform;
        // Without a transform in the file the generator keeps the values it was created with.
        if (m->Get(AI_MATKEY_UVTRANSFORM(slot.type, 0), transform) == AI_SUCCESS)
        {
            uv->SetUScl(transform.mScaling.x, 0);
            uv->SetVScl(transform.mScaling.y, 0);
            uv->SetWAng(transform.mRotation, 0);
            // The file moves coordinates by its translation; the host's offsets move them back.
            uv->SetUOffs(-transform.mTranslation.x, 0);
            uv->SetVOffs(-transform.mTranslation.y, 0);
        }
        if (mapping != aiTextureMapping_UV)
            Note("material '" + mtlName + "': its " + slot.role +
                 " map is projected, which the host does not show; it takes the mesh's texture coordinates");
        // From here the slot counts as taken for the later rows of the table.
        mtl->SetSubTexmap(slot.id, bitmap);
        mtl->SetTexmapAmt(slot.id, std::clamp(float(blend), 0.0f, 1.0f), 0);
    }
}

StdMat2* Loader::StdMaterial(unsigned index)
{
    // Each index is built once and then shared, so its messages are also given only once.
    if (auto it = m_materials.find(index); it != m_materials.end())
        return it->second;
    auto* mtl = m_host.Create<StdMat2>();
    m_materials[index] = mtl;
    // A mesh may name a material the file does not have. It gets a plain one with a name counted
    // from 1, so index 3 becomes "Material #4", and the result is never null.
    if (index >= m_scene->mNumMaterials)
    {
        mtl->SetName(("Material #" + std::to_string(index + 1)).c_str());
        return mtl;
    }
    const aiMaterial* m = m_scene->mMaterials[index];
    aiString name;
    if (m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0)
        mtl->SetName(name.C_Str());
    else
        mtl->SetName(("Material #" + std::to_string(index + 1)).c_str());

    // Each AI_MATKEY macro expands to the three arguments key, type and idx. On failure out keeps
    // its old value, so c may be used only after a call that returned true. Alpha is dropped.
    auto colour = [&](const char* key, unsigned type, unsigned idx, Color& out)
    {
        aiColor4D c;
        if (m->Get(key, type, idx, c) != AI_SUCCESS)
            return false;
        out = Color(c.r, c.g, c.b);
        return true;
    };
    Color c;
    // The base colour is read only when there is no diffuse colour.
    if (colour(AI_MATKEY_COLOR_DIFFUSE, c) || colour(AI_MATKEY_BASE_COLOR, c))
        mtl->SetDiffuse(c, 0);
    if (colour(AI_MATKEY_COLOR_AMBIENT, c))
        mtl->SetAmbient(c, 0);
    bool hasSpecular = colour(AI_MATKEY_COLOR_SPECULAR, c);
    if (hasSpecular)
        mtl->SetSpecular(c, 0);
    // A black emissive colour is treated as none, and the self-illumination colour stays off.
    if (colour(AI_MATKEY_COLOR_EMISSIVE, c) && (c.r > 0.0f || c.g > 0.0f || c.b > 0.0f))
    {
        mtl->SetSelfIllumColorOn(TRUE);
        mtl->SetSelfIllumColor(c, 0);
    }
    // f serves several properties in turn and is used only where its own read succeeded. For the
    // glossiness below, an exponent of 32 gives log2(32) / 10 = 0.5, 1024 gives 1, and exponents
    // up to 1 give 0.
    float f = 0.0f;
    if (m->Get(AI_MATKEY_OPACITY, f) == AI_SUCCESS)
        mtl->SetOpacity(std::clamp(f, 0.0f, 1.0f), 0);
    // Glossiness 0 to 1 stands for the specular exponent 2^(10 glossiness).
    if (m->Get(AI_MATKEY_SHININESS, f) == AI_SUCCESS && f > 0.0f)
        mtl->SetShininess(std::clamp(float(std::log2(std::max(1.0f, f)) / 10.0), 0.0f, 1.0f), 0);
    // Without a strength in the file a specular colour shows at full level; a black one shows
    // nothing, which the host's level 0 says without a highlight to warn about.
    if (m->Get(AI_MATKEY_SHININESS_STRENGTH, f) == AI_SUCCESS)
        mtl->SetShinStr(std::clamp(f, 0.0f, 9.99f), 0);
    else if (hasSpecular && mtl->GetSpecular(0) != Color())
        mtl->SetShinStr(1.0f, 0);
    int i = 0;
    if (m->Get(AI_MATKEY_TWOSIDED, i) == AI_SUCCESS)
        mtl->SetTwoSided(i != 0);
    // Models other than flat, Gouraud and Phong fall back to Blinn; with no model in the file the
    // host's own default stays.
    if (m->Get(AI_MATKEY_SHADING_MODEL, i) == AI_SUCCESS)
    {
        if (i == aiShadingMode_Flat)
            mtl->SetShading(SHADE_CONST);
        else if (i == aiShadingMode_Gouraud || i == aiShadingMode_Phong)
            mtl->SetShading(SHADE_PHONG);
        else
            mtl->SetShading(SHADE_BLINN);
    }
    if (m->Get(AI_MATKEY_BLEND_FUNC, i) == AI_SUCCESS && i == aiBlendMode_Additive)
        mtl->SetTransparencyType(TRANSP_ADDITIVE);
    // A metal cannot be shown by a standard material; a dielectric can, roughly.
    if (m->Get(AI_MATKEY_METALLIC_FACTOR, f) == AI_SUCCESS && f > 0.0f)
        Note("material '" + std::string(mtl->GetName()) +
             "': it is metallic, which a standard material does not show");
    // The maps come after the name is set, since AddMaps puts it into its messages.
    AddMaps(mtl, m);
    return mtl;
}

Mtl* Loader::MaterialFor(const std::vector<unsigned>& materials)
{
    // A single material needs no multi-material around it.
    if (materials.size() == 1)
        return StdMaterial(materials.front());
    // The key is the list in its order, so {2, 5} and {5, 2} give two multi-materials, though both
    // share the same standard ones.
    if (auto it = m_multis.find(materials); it != m_multis.end())
        return it->second;
    auto* multi = m_host.Create<MultiMtl>();
    // The new entry is not in m_multis yet, hence the + 1: the first is "Multimaterial #1".
    multi->SetName(("Multimaterial #" + std::to_string(m_multis.size() + 1)).c_str());
    multi->SetNumSubMtls(int(materials.size()));
    // Sub-material i must stay at position i, because MeshFor numbers the material ids of faces by
    // position in such a list.
    for (size_t i = 0; i < materials.size(); ++i)
        multi->SetSubMtl(int(i), StdMaterial(materials[i]));
    m_multis[materials] = multi;
    return multi;
}
} // namespace SceneLoad
