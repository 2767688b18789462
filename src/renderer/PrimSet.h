#pragma once
// A list of 16-bit indices into one vertex set, drawn with one shader. A primitive set does not own
// its vertex set or its shader.
#include "renderer/Object.h"

namespace sp
{
class Shader;
class VertexSet;

class PrimSet : public Core
{
public:
    // Binds the vertex set and the shader, keeps the word and selects vertex range 0.
    virtual bool Create(VertexSet* vertexSet, Shader* shader, u32 word) = 0;
    // Takes the source's vertex set, vertex range and shader, not its indices.
    virtual bool CreateCopy(const PrimSet& source) = 0;
    virtual void Free() = 0;
    // New indices are 0; the index range becomes {0, count}.
    virtual void SetIndexCount(u32 count) = 0;
    virtual u32 GetIndexCount() const = 0;
    virtual void SetPrimitiveType(u32 type) = 0;
    virtual u32 GetPrimitiveType() const = 0;
    virtual u32 GetWord() const = 0;
    virtual void WriteIndices(u32 start, u32 count, const u16* source) = 0;
    virtual void ReadIndices(u32 start, u32 count, u16* target) const = 0;
    virtual void SetIndexRange(u32 start, u32 count) = 0;
    virtual void GetIndexRange(u32& start, u32& count) const = 0;
    virtual void SetVertexSet(VertexSet* vertexSet) = 0;
    virtual VertexSet* GetVertexSet() const = 0;
    // An id of the vertex set's range list.
    virtual void SetVertexRange(u32 id) = 0;
    virtual u32 GetVertexRange() const = 0;
    virtual void SetShader(Shader* shader) = 0;
    virtual Shader* GetShader() const = 0;

protected:
    ~PrimSet() override = default;
};
} // namespace sp
