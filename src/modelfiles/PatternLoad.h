#pragma once
// Team pattern files (".stp" under "DATA"): FOLD "TPAT" named after the scheme, holding the size,
// one mask per colour layer, the dirt image and the badge and banner rectangles. Layers stored as
// images (FOLD "PTLR") are read too and written back as masks.
#include "core/Types.h"

class Chunky;
namespace TeamColour
{
class Pattern;
}

namespace PatternLoad
{
inline const char* GetAlias()
{
    return "DATA";
}
inline const char* GetExtension()
{
    return ".stp";
}
// "DATA:<name>.stp" for a name without alias; a name with one has its extension replaced.
bool MakeFilePath(char* out, const char* name);

// A new pattern owned by the caller, or null: silently when the file does not open, after the
// warning "TEAM COLOUR -- '<name>': <error>" when it cannot be read.
TeamColour::Pattern* Load(const char* name);
// False after the same warning.
bool Save(const char* name, const TeamColour::Pattern& pattern);

// The "TPAT" folder. Bad data throws: a layer index outside the six, a mask of another byte count
// than width x height, a layer image of another size or type, a scheme name of 32 characters or
// more, a size whose pixel count passes 32 bits.
TeamColour::Pattern* ReadPattern(Chunky& chunky);
void WritePattern(Chunky& chunky, const TeamColour::Pattern& pattern);
} // namespace PatternLoad
