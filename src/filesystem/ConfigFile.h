#pragma once
// Ini-style text files: bracketed section headers and key=value lines. Section names and keys are
// kept in lower case; values keep their case. Lookups and edits work on the current section, which
// is only a name and need not exist yet.
//
// Lines end in CR LF or LF alike, so a file written here reads back exactly as it was written. A
// UTF-8 byte-order mark at the start is skipped, and written back before a file read with one.
// Lines are read whole, whatever their length. Whatever could not read back as given (a line break
// anywhere, blanks around a key or value, a key starting with '[') is refused when it is set.
#include "core/Types.h"

#include <map>
#include <string>
#include <vector>

class ByteStream;

class ConfigFile
{
public:
    // Section names and keys are cut to this many characters.
    static constexpr u32 MaxNameLength = 255;

    ConfigFile() = default;
    explicit ConfigFile(const char* fileName);

    // Reads the disk file (an operating-system path); a null name does nothing. The loaded flag.
    bool Load(const char* fileName);
    // Clears everything, then parses the stream to its end; with a stream, true, and the first
    // section in name order becomes current. A text in UTF-16 or UTF-32 is not parsed (every other
    // byte a NUL, it would read as no section at all): false, and GetUnreadEncoding names it.
    bool Read(ByteStream* stream);
    // The encoding of the text the last Read refused, as "UTF-16, little endian"; null when none was.
    const char* GetUnreadEncoding() const { return m_unreadEncoding; }
    // To the given name, or to the stored one when null. A read-only file gets its owner's write
    // permission first, nothing more.
    bool Write(const char* fileName = nullptr) const;
    // The same text into a stream: the byte-order mark when the text read had one, then
    // "[section]" lines, each followed by its "key=value" lines, all in name order and ended by LF,
    // and one more LF at the end.
    bool Write(ByteStream& stream) const;
    bool IsLoaded() const { return m_loaded != 0; }

    using Section = std::map<std::string, std::string>;
    // Every section in name order with its keys in name order: read in one pass, where the names
    // by index walk from the first each time.
    const std::map<std::string, Section>& GetSections() const { return m_sections; }

    u32 GetNumSections() const { return u32(m_sections.size()); }
    // The index-th section in name order; "" (and "dbBreak") past the end.
    const char* GetSectionName(u32 index) const;
    // Copies the current name into prevOut when given, then makes `name` current.
    bool SetSection(const char* name, char* prevOut = nullptr, u32 prevSize = 0);
    const char* GetCurrentSection() const { return m_currentSection.c_str(); }

    u32 GetNumKeys() const;
    // "" (and "dbBreak") for a missing section or an index past the end.
    const char* GetKeyName(u32 index) const;

    // True when the key exists and its value is shorter than `size`; buf is emptied either way.
    bool GetValue(const char* key, char* buf, u32 size) const;
    bool GetValueW(const char* key, char16_t* buf, u32 count) const;
    // The whole value, whatever its length; false (and empty) when the key does not exist.
    bool GetValueString(const char* key, std::string& out) const;

    bool SetValue(const char* key, const char* value);
    bool SetValueInt(const char* key, int value);
    bool RemoveKey(const char* key);
    // Removes the current section; the first remaining one becomes current.
    bool RemoveSection();

    // A section header read again: its name, its line (from 1) and the keys that only this copy
    // gave, which the section took (a key it repeats keeps its first value).
    struct RepeatedSection
    {
        std::string name;
        u32 line = 0;
        std::vector<std::string> keys;
    };
    // The repeated headers of the last Read, in file order.
    const std::vector<RepeatedSection>& GetRepeatedSections() const { return m_repeated; }

    // A value a key took that holds a NUL byte: where it stands, for a reader that a NUL would cut
    // (a C string of it ends there) to refuse it naming its line.
    struct ValueWithNul
    {
        std::string section;
        std::string key;
        u32 line = 0; // from 1
    };
    // Those of the last Read, in file order.
    const std::vector<ValueWithNul>& GetValuesWithNul() const { return m_valuesWithNul; }

    // Where the last Read found a section's first header or, with a key, the value the key took:
    // its line from 1, or 0 when it gave none. Names in lower case, as delivered.
    u32 GetLine(const std::string& section, const std::string& key = std::string()) const;

private:
    const Section* CurrentSection() const;
    // The current section's value of the key, or null.
    const std::string* FindValue(const char* key) const;
    void ParseLine(std::string& line, u32 lineNumber, const char* streamName, Section*& receiving);

    std::string m_fileName;
    u8 m_loaded = 0;
    bool m_byteOrderMark = false;
    const char* m_unreadEncoding = nullptr;
    std::string m_currentSection;
    std::map<std::string, Section> m_sections;
    std::vector<RepeatedSection> m_repeated;
    std::vector<ValueWithNul> m_valuesWithNul;
    std::map<std::pair<std::string, std::string>, u32> m_lines;
    // While Read is in a repeated header's copy.
    bool m_inRepeat = false;
    // The section Read gives keys to.
    std::string m_receivingName;
};
