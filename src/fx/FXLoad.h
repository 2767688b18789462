#pragma once
// Effect definition files: Lua text that lists a type's style and property values, read into
// FXManager::Type objects (sub-effects first sought among the definitions of the file being read)
// and written back in the same layout.
#include "core/ScopedPtr.h"
#include "fx/FXManager.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class LuaConfig;

namespace FXLoad
{
constexpr const char* MANGLE_ROOT = "root";
constexpr const char* MANGLE_SEPARATOR = ">";

struct PropertyDef
{
    std::string name;
    VarMulti value;
};

struct TypeDef
{
    std::string name;
    u32 style = FXManager::STYLE_NONE;
    std::vector<PropertyDef> properties;
};
using TypeDefs = std::vector<TypeDef>;

// Builds the type of one style with (name, parent); the effect kinds register theirs.
using TypeFactory = FXManager::Type* (*)(const char* name, FXManager::Type* parent);
void RegisterStyle(u32 style, TypeFactory factory);
TypeFactory GetStyleFactory(u32 style);

// The records of one file with their names indexed, so that finding a sub-effect's record costs
// no more than reading its path. The names under "root>" are kept as a tree of their parts and
// searched as a dictionary: a state is the longest end of the path read so far that begins such a
// name, and from it every name that ends the path is one step away, the longest first. Records
// taken by a type are passed over afterwards.
class TypeDefIndex
{
public:
    // The state of a top-level type's path (no parts), and of a path not read yet.
    static constexpr u32 k_Start = 0;
    static constexpr u32 k_Unread = ~0u;

    explicit TypeDefIndex(const TypeDefs& defs);
    // The position FindTypeDef gives among the records not yet taken; the record count when none.
    size_t Find(const char* name, const FXManager::Type* parent);
    // The state after the path of type: its ancestors' names below the top-level type, and its own.
    u32 StateOf(const FXManager::Type* type) const;
    // The state after the path read to `state` goes on with name.
    u32 Follow(u32 state, const char* name) const;
    // The first record not yet taken of the longest name that ends the path read to `state`: what
    // Find gives for the type with that path. The record count when none.
    size_t FindAt(u32 state);
    void Take(size_t position) { m_taken[position] = true; }
    // The steps the searches took so far: edges looked up, shorter names passed over and taken
    // records skipped. They grow with the file, not with its records times its links.
    u64 Steps() const { return m_steps; }

private:
    static constexpr u32 k_None = ~0u;
    struct Node
    {
        u32 id = k_None;        // the name ending here, when one does
        u32 fallback = k_Start; // the longest shorter end of this path that is a node
        u32 shorter = k_None;   // the longest shorter end that is a name (with records left)
        u32 depth = 0;          // parts
    };
    static std::string EdgeKey(u32 state, const std::string& part);
    u32 Step(u32 state, const std::string& part) const;
    size_t FirstOf(u32 id);
    size_t FirstByName(const std::string& lowerName);

    std::unordered_map<std::string, u32> m_ids; // lower-case name: id
    std::vector<std::vector<u32>> m_positions;  // by id
    std::vector<u32> m_firstLeft;               // by id: its positions before this are taken
    std::vector<Node> m_nodes;
    std::unordered_map<std::string, u32> m_edges; // "<node>" ">" part: node
    std::vector<bool> m_taken;
    mutable u64 m_steps = 0;
};

class Loader
{
public:
    Loader() = default;
    ~Loader();
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // A new type (owned by the caller), or null.
    FXManager::Type* LoadType(const char* name, FXManager::Type* parent);
    // Whether the last LoadType refused the name (it names itself as a sub-effect, the chain of
    // definition files or of sub-effects is too deep, the load made too many types, or the name is
    // too long for a path) rather than missing it.
    bool LastRefused() const { return m_refused; }
    // The steps the searches for records took in the last load, in all its files
    // (TypeDefIndex::Steps).
    u64 LastLookupSteps() const { return m_lookupSteps; }

    // How many definition files may be open one inside the other.
    static constexpr u32 k_MaxDepth = 32;
    // How many types one load (a type with all its sub-effects) may create: sub-effects that name
    // each other in several properties multiply.
    static constexpr u32 k_MaxTypesPerLoad = 4096;
    // How deep sub-effects may nest in one load: each level is a level of recursion.
    static constexpr u32 k_MaxNesting = 2048;

private:
    struct File
    {
        File(std::string fileName, TypeDefs records);
        std::string name; // the type name the file was read for
        TypeDefs defs;
        TypeDefIndex index;
    };
    FXManager::Type* Build(const char* name, FXManager::Type* parent);
    bool Open(const char* name, FXManager::Type* parent);

    std::vector<File> m_stack;
    // The types whose properties are being set, innermost last: the file each was found in and
    // the state of its path in that file's index (TypeDefIndex::k_Unread until a child needs it).
    struct Building
    {
        const FXManager::Type* type;
        size_t file;
        u32 state;
    };
    std::vector<Building> m_building;
    // Per load: each definition file is read once (the records as read; null when it would not
    // read), and the types made are counted.
    std::unordered_map<std::string, std::shared_ptr<const TypeDefs>> m_read;
    u32 m_active = 0;
    std::string m_loading; // the type the outermost request asked for
    u32 m_created = 0;
    bool m_limitReported = false;
    bool m_refused = false;
    u64 m_lookupSteps = 0;
};

bool SaveType(FXManager::Type* type);
bool SaveTypeAs(FXManager::Type* type, const char* fileName);

const char* StyleName(u32 style);
bool StyleFromName(LuaConfig& config, u32& style);
const char* VarTypeName(u32 code);
bool VarTypeFromName(LuaConfig& config, u32& code);

bool ReadFile(TypeDefs& out, const char* typeName);
bool ReadTypeDefs(LuaConfig& config, TypeDefs& out);
bool ReadTypeDef(LuaConfig& config, TypeDef& out);
bool ReadPropertyDef(LuaConfig& config, char* name, u32 maxn, VarMulti& value);
bool ReadValue(LuaConfig& config, u32 valueType, VarMulti& value);
u32 ReadNumberList(LuaConfig& config, const char* key, std::vector<float>& out);

bool WriteFile(const TypeDefs& defs, const char* fileName);
bool WriteTypeDefs(LuaConfig& config, const TypeDefs& defs);
bool WriteTypeDef(LuaConfig& config, const TypeDef& def);
void WriteValue(LuaConfig& config, const VarMulti& value);
void WriteNumberList(LuaConfig& config, const char* key, const double* values, u32 count);

void CollectTypeDefs(TypeDefs& out, FXManager::Type* type, FXManager::Type* root);
std::string MangleName(const FXManager::Type* type, const FXManager::Type* root, const char* name);
TypeDefs::iterator FindTypeDef(TypeDefs& defs, const char* name, const FXManager::Type* parent);
FXManager::Type* CreateType(const char* name, FXManager::Type* parent, u32 style);
// Lua instructions a definition file may run before it is given up.
constexpr int k_InstructionBudget = 1000000;
// The longest lists the reader walks (numbers of a value, keys of a time array; records of a
// file): a table whose metatable answers every index would otherwise never end.
constexpr u32 k_MaxListLength = 8192;
constexpr u32 k_MaxRecords = 8192;
} // namespace FXLoad

// A property naming a sub-effect: setting it loads the child type, which the owning type owns.
// The record of a type's sub-effect property (empty when the type has no such property).
FXPropertyRecord FXSubFXRecord(const FXManager::Type& type, const char* name);

class FXPropSubFX : public FXProp
{
public:
    using Holder = scoped_ptr<FXManager::Type>; // the owning type's slot
    FXPropSubFX(const char* name, const char* help, FXManager::Type* owner, Holder& slot)
        : FXProp(name, help), m_owner(owner), m_slot(slot)
    {
    }
    VarMulti& Get(VarMulti& out) const override;
    bool Set(const VarMulti& v) override;

private:
    FXManager::Type* m_owner;
    Holder& m_slot;
};
