/*
 * Maps parameter and value ids to their texts, and parameter ids to interned names. Both tables
 * are indexed directly by id, so their order is part of the contract with the id enumerations. Ids
 * out of range assert and give an empty text or the invalid name.
 */
#include "anim/EventNames.h"

namespace EventNames
{
namespace
{
// Position is the id: "footfall_fx" is 0 and "fx" is 5. A new text must go in at the same place as
// its id, and a table shorter than PARAM_COUNT would end in null pointers that GetParamKey passes
// to MakeName.
const char* const s_paramNames[PARAM_COUNT] = {
    "footfall_fx",
    "footfall_fx_other",
    "footfall_fx_transform",
    "footfall_fx_motion_align",
    "footfall_fx_motion_orphan",
    "fx",
    "fx_length",
    "fx_other",
    "fx_other_marker",
    "fx_scale",
    "fx_transform",
    "fx_orphan",
    "fx_motion_orphan",
    "fx_target_group_name",
    "fx_weather",
    "marker",
    "marker_variance_x",
    "marker_variance_y",
    "marker_variance_z",
    "random_marker_0",
    "random_marker_1",
    "random_marker_2",
    "random_marker_3",
    "random_marker_4",
    "random_marker_5",
    "random_marker_6",
    "random_marker_7",
    "random_marker_8",
    "random_marker_9",
    "sound",
    "sound_orphan",
    "sound_motion_cutoff",
    "sound_percent",
    "decal",
    "decal_use_target",
    "decal_texel_size",
    "decal_texel_size_delta",
    "decal_rotation",
    "decal_random_rotation",
    "decal_lifetime",
    "decal_fade_in",
    "decal_fade_out",
    "decal_offset",
    "decal_offset_random",
    "decal_scale_in",
    "decal_scale_out",
    "decal_start_delay",
    "cam_shake_duration",
    "cam_shake_target",
    "cam_shake_intensity",
    "cam_shake_radius",
    "cam_shake_falloff",
    "attach_our_marker",
    "attach_to_target_marker",
    "attach_keep_vertical_orientation",
    "attach_target_face_our_center",
    "attach_smooth",
    "detach_from_target",
    "detach_marker_transform",
    "detach_velocity",
    "entity_sink_into_ground",
    "entity_fade_out",
    "entity_fade_in",
    "physics_recoil",
    "physics_impact",
    "detail_level",
    "spawn_outside_camera_view",
    "spawn_radius",
};

// Numbered apart from the parameters: "marker" is 19 here but 15 in the table above.
const char* const s_valueNames[VALUE_COUNT] = {
    "entity",
    "target",
    "between",
    "radius",
    "distance",
    "self",
    "self_to_other",
    "other_marker",
    "other_to_self",
    "intersect_self",
    "intersect_self_away",
    "intersect_other",
    "intersect_other_away",
    "yes",
    "no",
    "%terraintype%",
    "0.0",
    "1.0",
    "parent",
    "marker",
    "persistent",
    "current_position",
    "random_set",
};
} // namespace

const char* GetParamName(int param)
{
    dbAssert(param >= 0 && param < PARAM_COUNT);
    return param >= 0 && param < PARAM_COUNT ? s_paramNames[param] : "";
}

const ra::Name& GetParamKey(int param)
{
    dbAssert(param >= 0 && param < PARAM_COUNT);
    // The first call interns the whole table, and the language runs this initialiser once even
    // with several threads. Later calls just index the array, so callers can look parameters up by
    // key without hashing or comparing texts.
    static const ra::Name* const s_keys = []
    {
        static ra::Name keys[PARAM_COUNT];
        for (int i = 0; i < PARAM_COUNT; ++i)
            keys[i] = ra::MakeName(s_paramNames[i]);
        return keys;
    }();
    return param >= 0 && param < PARAM_COUNT ? s_keys[param] : ra::Name::INVALID;
}

const char* GetValueName(int value)
{
    dbAssert(value >= 0 && value < VALUE_COUNT);
    return value >= 0 && value < VALUE_COUNT ? s_valueNames[value] : "";
}
} // namespace EventNames
