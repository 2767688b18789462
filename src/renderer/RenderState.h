#pragma once
// Codes of the render state that the facade caches and forwards, and the records it passes whole.
// The codes are those the callers of this renderer use; only real drivers give them effect.
#include "core/Types.h"

namespace sp
{
// Matrix kinds of the matrix operations. Every device keeps MK_Count stacks; a kind that comes from
// data must be checked with IsMatrixKind before use.
enum MatrixKind : u32
{
    MK_Projection = 0,
    MK_View = 1,
    MK_Count = 257,
};
constexpr bool IsMatrixKind(u32 kind)
{
    return kind < MK_Count;
}

// Depth and stencil compare functions (initial depth and stencil function: CF_Always).
enum CompareFunc : u32
{
    CF_Never = 0,
    CF_Less = 1,
    CF_Equal = 2,
    CF_LessEqual = 3,
    CF_Greater = 4,
    CF_NotEqual = 5,
    CF_GreaterEqual = 6,
    CF_Always = 7,
};

// Stencil operations (initially SO_Keep for all three).
enum StencilOp : u32
{
    SO_Keep = 0,
    SO_Zero = 1,
    SO_Replace = 2,
    SO_IncrSat = 3,
    SO_DecrSat = 4,
    SO_Invert = 5,
    SO_Incr = 6,
    SO_Decr = 7,
};

// Cull modes (initially CM_Back).
enum CullMode : u32
{
    CM_None = 0,
    CM_Back = 1,
    CM_Front = 2,
};

// Blend factors of a shader's blend pair (source, destination).
enum BlendFactor : u32
{
    BF_Zero = 0,
    BF_One = 1,
    BF_SrcColour = 2,
    BF_InvSrcColour = 3,
    BF_DstColour = 4,
    BF_InvDstColour = 5,
    BF_SrcAlpha = 6,
    BF_InvSrcAlpha = 7,
    BF_DstAlpha = 8,
    BF_InvDstAlpha = 9,
};

// Bits of the colour write mask (initially CW_All).
enum ColourWrite : u32
{
    CW_Red = 1,
    CW_Green = 2,
    CW_Blue = 4,
    CW_Alpha = 8,
    CW_All = 0xF,
};

// Flags of Clear.
enum ClearFlag : u32
{
    CLEAR_Target = 1,
    CLEAR_Depth = 2,
    CLEAR_Stencil = 4,
};

// Primitive kinds of primitive sets and of RenderSimple.
enum PrimitiveKind : u32
{
    PK_TriangleList = 3, // indexed triangles; RenderSimple: SimpleVertex triangles
    PK_EffectList = 4,   // RenderSimple only: 40-byte effect vertices
};

// The vertex of RenderSimple with PK_TriangleList.
struct SimpleVertex
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float normal[3] = {0.0f, 0.0f, 0.0f};
    u32 diffuse = 0xFFFFFFFF; // 0xAARRGGBB
    u32 specular = 0;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(SimpleVertex) == 40);

// Fog: passed whole to the device.
struct Fog
{
    u32 words[5] = {0, 0, 0, 0, 0};
};
static_assert(sizeof(Fog) == 20);

// Notification codes of Notify.
enum NotifyCode : u32
{
    NOTIFY_BindWindow = 0x10000001,    // argument non-zero: bind to the main window; 0: unbind
    NOTIFY_WindowMessage = 0x10000002, // argument: WindowMessage*
    NOTIFY_Created = 0x10000003,       // sent to a driver's device right after creation
    NOTIFY_Destroying = 0x10000004,    // sent before the device is closed
};
} // namespace sp
