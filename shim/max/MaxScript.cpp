/*
 * Implements script values with a mark-and-sweep heap, the output streams they print to, script
 * errors, a registry of named primitives and a parser for script arguments. Values made with new
 * enter the heap through a handshake between operator new and the Value constructor;
 * CollectGarbage later deletes those that no protected value or fixed array reaches. Printing goes
 * through sprin1 into a CharStream, which PrintValue and the error classes use to get text.
 * Message output goes to the calling thread's current stream, or to the shared listener when none
 * is set. The parser returns either new heap values or the static constants.
 */
#include "max/MaxScript.h"
#include "max/TextFormat.h"

#include "core/NameShown.h"
#include "core/StlExString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <unordered_set>

namespace
{
// The collectable values; what is left of them when the program ends goes with the heap.
struct ValueHeap
{
    std::unordered_set<Value*> values;
    bool closing = false;
    ~ValueHeap()
    {
        // Makes ~Value leave the set alone while the set itself is being torn down.
        closing = true;
        const std::vector<Value*> left(values.begin(), values.end());
        for (Value* v : left)
            delete v;
    }
};

ValueHeap& TheHeap()
{
    static ValueHeap s_heap;
    return s_heap;
}

std::unordered_set<Value*>& Heap()
{
    return TheHeap().values;
}

// Arrays that are not collectable hold their items as roots of a collection.
std::unordered_set<Array*>& FixedArrays()
{
    static std::unordered_set<Array*> s_arrays;
    return s_arrays;
}

std::vector<Primitive*>& Registry()
{
    // A function-local static exists as soon as the first Primitive registers, even when that
    // Primitive is a global in another source file, and it outlives that Primitive.
    static std::vector<Primitive*> s_registry;
    return s_registry;
}

// Null stands for the listener. Being per thread, a redirect does not affect output from other
// threads.
thread_local CharStream* t_stdout = nullptr;

// Blocks handed out by Value::operator new whose value is not constructed yet; a value whose
// address lies in one of them was made with new and may be collected.
thread_local std::vector<std::pair<const char*, size_t>> t_pending;

void Mark(Value* v, std::unordered_set<Value*>& marked)
{
    // Inserting before descending ends the recursion on an array that contains itself, directly or
    // through others.
    if (!v || !marked.insert(v).second)
        return;
    if (v->Kind() == ValueKind::Array)
    {
        auto* a = static_cast<Array*>(v);
        for (int i = 0; i < a->size(); ++i)
            Mark(a->get(i), marked);
    }
}
} // namespace

// Static objects, not made with new, so they stay outside the heap and collection does not delete
// them. Code that receives one must not delete it either.
Boolean true_value(true);
Boolean false_value(false);
Undefined undefined;

void* Value::operator new(size_t size)
{
    void* p = ::operator new(size);
    // Recorded so that the Value constructor, which runs next on this thread, can tell that its
    // object lives in this block.
    t_pending.emplace_back(static_cast<const char*>(p), size);
    return p;
}

void Value::operator delete(void* p) noexcept
{
    // A constructor that threw leaves its block pending.
    auto it = std::find_if(t_pending.begin(), t_pending.end(), [&](const auto& b) { return b.first == p; });
    if (it != t_pending.end())
        t_pending.erase(it);
    ::operator delete(p);
}

Value::Value()
{
    const char* self = reinterpret_cast<const char*>(this);
    // Tests the whole range of the block, since the Value part need not sit at its start. An
    // automatic or static value matches no block and stays non-collectable.
    for (auto it = t_pending.rbegin(); it != t_pending.rend(); ++it)
        if (self >= it->first && self < it->first + it->second)
        {
            // A reverse iterator's base() is one element further on, so next(it).base() is the
            // entry it refers to.
            t_pending.erase(std::next(it).base());
            m_collectable = true;
            Heap().insert(this);
            break;
        }
}

Value::Value(PermanentTag) : m_permanent(true) {}

Value::~Value()
{
    // Runs for an explicit delete as well as for a collection, so the heap set holds no pointer to
    // a destroyed value.
    if (m_collectable && !TheHeap().closing)
        Heap().erase(this);
}

// The four base conversions throw; a value type that supports one has to override it.
const char* Value::to_string()
{
    throw ConversionError(this, "String");
}

BOOL Value::to_bool()
{
    throw ConversionError(this, "Boolean");
}

int Value::to_int()
{
    throw ConversionError(this, "Integer");
}

float Value::to_float()
{
    throw ConversionError(this, "Float");
}

void Boolean::sprin1(CharStream* s)
{
    s->puts(m_value ? "true" : "false");
}

void Undefined::sprin1(CharStream* s)
{
    s->puts("undefined");
}

void Integer::sprin1(CharStream* s)
{
    s->printf("%d", m_value);
}

void Float::sprin1(CharStream* s)
{
    // Whole numbers keep a decimal so they read back as floats: 3 prints as "3.0", which Classify
    // turns into a Float, where "3" would give an Integer. From 1e15 upwards %g is used, giving
    // "1e+20" instead of a long row of digits.
    if (std::isfinite(m_value) && m_value == std::trunc(m_value) && std::fabs(m_value) < 1e15f)
        s->printf("%.1f", double(m_value));
    else
        s->printf("%g", double(m_value));
}

int Float::to_int()
{
    // Casting a float outside the int range is undefined, so it is refused first. The upper bound
    // is excluded because 2^31 does not fit, while -2^31 does; within the range the fraction is
    // dropped, so -2.9 gives -2.
    if (!std::isfinite(m_value) || m_value >= 2147483648.0f || m_value < -2147483648.0f)
        throw ConversionError(this, "Integer");
    return int(m_value);
}

void String::sprin1(CharStream* s)
{
    // Quotes and backslashes get a backslash, as in a script's string; the rest is shown as every
    // name is (NameWithEscapes: a line end as "\n", a tab as "\t", other controls as "\xHH").
    std::string out;
    for (char c : m_text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    s->puts(("\"" + NameWithEscapes(out) + "\"").c_str());
}

Array::Array()
{
    // The Value constructor has already run, so IsCollectable is settled here.
    if (!IsCollectable())
        FixedArrays().insert(this);
}

Array::~Array()
{
    if (!IsCollectable())
        FixedArrays().erase(this);
}

Value* Array::get(int i) const
{
    // An index out of range, negative ones included, yields undefined, not null.
    return i >= 0 && i < int(m_items.size()) ? m_items[size_t(i)] : &undefined;
}

void Array::sprin1(CharStream* s)
{
    s->puts("#(");
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        if (i)
            s->puts(", ");
        m_items[i]->sprin1(s);
    }
    s->puts(")");
}

void CharStream::sprin1(CharStream* s)
{
    s->puts("<CharStream>");
}

void CharStream::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    puts(text.c_str());
}

CharStream* ListenerStream()
{
    static StringStream s_listener{Value::PermanentTag()};
    return &s_listener;
}

const std::string& ListenerText()
{
    return static_cast<StringStream*>(ListenerStream())->Text();
}

void ClearListener()
{
    static_cast<StringStream*>(ListenerStream())->Clear();
}

CharStream* CurrentStdout()
{
    return t_stdout ? t_stdout : ListenerStream();
}

CharStream* SetCurrentStdout(CharStream* s)
{
    // Returns the resolved stream, so a thread with no redirect gets the listener back and not
    // null.
    CharStream* previous = CurrentStdout();
    t_stdout = s;
    return previous;
}

void mprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    CurrentStdout()->puts(text.c_str());
}

void mprintfShown(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    StlExString::AppendFormatShownV(text, format, args);
    va_end(args);
    CurrentStdout()->puts(text.c_str());
}

void mputs(const char* text)
{
    CurrentStdout()->puts(text);
}

ListenerCapture::ListenerCapture() : m_stream(new StringStream), m_previous(nullptr)
{
    // Keeps a collection during the capture from deleting the stream, which no array refers to.
    // The destructor deletes it directly.
    m_stream->Protect();
    m_previous = SetCurrentStdout(m_stream);
}

ListenerCapture::~ListenerCapture()
{
    // Puts back null where the listener was current, the thread's unset state. Nested captures
    // must end in reverse order, or a thread could be left pointing at a deleted stream.
    SetCurrentStdout(m_previous == ListenerStream() ? nullptr : m_previous);
    delete m_stream;
}

void CollectGarbage()
{
    // Roots: protected values, and values outside the heap (automatic or static) that may hold
    // heap values in their arrays.
    std::unordered_set<Value*> marked;
    for (Value* v : Heap())
        if (v->m_protect > 0)
            Mark(v, marked);
    for (Array* a : FixedArrays())
        for (Value* item : a->m_items)
            Mark(item, marked);
    // Gathered first because deleting a value erases it from the heap set, which would invalidate
    // the loop over it.
    std::vector<Value*> dead;
    for (Value* v : Heap())
        if (!marked.count(v))
            dead.push_back(v);
    for (Value* v : dead)
        delete v;
}

size_t LiveValueCount()
{
    return Heap().size();
}

ArgCountError::ArgCountError(const char* function, int wanted, int got)
    : m_function(function ? function : ""), m_wanted(wanted), m_got(got)
{
}

std::string ArgCountError::Message() const
{
    return "-- Argument count error: " + m_function + " wanted " + std::to_string(m_wanted) + ", got " +
           std::to_string(m_got);
}

// The value is turned into text at once and its pointer is not kept, so the message still works
// after the value has been collected.
TypeError::TypeError(const char* message, Value* value, const char* wantedClass)
    : m_text(message ? message : ""), m_got(PrintValue(value)), m_wanted(wantedClass ? wantedClass : "")
{
}

std::string TypeError::Message() const
{
    return "-- Type error: " + m_text + " requires " + m_wanted + ", got: " + m_got;
}

ConversionError::ConversionError(Value* value, const char* toType)
    : m_got(PrintValue(value)), m_toType(toType ? toType : "")
{
}

std::string ConversionError::Message() const
{
    return "-- Unable to convert: " + m_got + " to type: " + m_toType;
}

std::string RuntimeError::Message() const
{
    return "-- Runtime error: " + m_text;
}

void check_arg_count(const char* function, int wanted, int got)
{
    if (wanted != got)
        throw ArgCountError(function, wanted, got);
}

std::string PrintValue(Value* v)
{
    // An automatic stream stays off the heap, so printing leaves the live count unchanged. A null
    // value prints as "undefined".
    StringStream s;
    (v ? v : &undefined)->sprin1(&s);
    return s.Text();
}

Primitive::Primitive(const char* name, PrimitiveFunction fn, short flags)
    : m_name(name ? name : ""), m_function(fn), m_flags(flags)
{
    // Stores the address, so a Primitive must stay where it was constructed until its destructor
    // removes it.
    Registry().push_back(this);
}

Primitive::~Primitive()
{
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

Value* Primitive::apply(Value** arg_list, int count)
{
    if (!m_function)
        return &undefined;
    Value* result = m_function(arg_list, count);
    // A null result becomes undefined, so callers need no null check.
    return result ? result : &undefined;
}

Primitive* Primitive::Find(const char* name)
{
    if (!name)
        return nullptr;
    const auto& r = Registry();
    // Searches newest first, so a later primitive hides an earlier one of the same name, ignoring
    // case. Destroying the later one brings the earlier one back.
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if (strcasecmp((*it)->m_name.c_str(), name) == 0)
            return *it;
    return nullptr;
}

std::vector<Primitive*> Primitive::All()
{
    return Registry();
}

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A bare word: a constant, a number, or else the text as a string.
Value* Classify(const std::string& token)
{
    if (strcasecmp(token.c_str(), "true") == 0)
        return &true_value;
    if (strcasecmp(token.c_str(), "false") == 0)
        return &false_value;
    if (strcasecmp(token.c_str(), "undefined") == 0)
        return &undefined;
    const char* b = token.data();
    const char* e = b + token.size();
    // from_chars does not accept a leading plus sign.
    if (b != e && (*b == '+'))
        ++b;
    int i = 0;
    auto [ip, ie] = std::from_chars(b, e, i);
    // The whole token must be consumed, so "12" is an Integer but "12px" is not. A number too
    // large for int also fails here and, without a point or exponent, ends up as a String.
    if (ie == std::errc() && ip == e && b != e)
        return new Integer(i);
    // Requiring one of these characters keeps words such as "inf" and "nan", which from_chars
    // would read as floats, as strings.
    if (token.find_first_of(".eE") != std::string::npos)
    {
        float f = 0.0f;
        auto [fp, fe] = std::from_chars(b, e, f);
        if (fe == std::errc() && fp == e && b != e)
            return new Float(f);
    }
    return new String(token.c_str());
}

Value* ParseItem(const char*& p, bool inArray, u32 depth, std::string& error);

// Expects p on the opening quote and leaves it just past the closing one. On failure it sets error
// and returns null.
Value* ParseQuoted(const char*& p, std::string& error)
{
    std::string text;
    ++p;
    while (*p && *p != '"')
    {
        if (*p == '\\')
        {
            switch (p[1])
            {
            case '"':
                text += '"';
                break;
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            // Also catches a backslash at the very end of the text, so the step of two below
            // cannot jump over the terminator.
            default:
                error =
                    std::string("unknown escape '\\") + (p[1] ? std::string(1, p[1]) : std::string()) + "'";
                return nullptr;
            }
            p += 2;
            continue;
        }
        text += *p++;
    }
    if (*p != '"')
    {
        error = "unterminated string";
        return nullptr;
    }
    ++p;
    return new String(text.c_str());
}

// depth: arrays around this one.
Value* ParseArray(const char*& p, u32 depth, std::string& error)
{
    // Checked before descending, which bounds the recursion on hostile or mistaken input. The
    // outermost array has depth 0, so exactly MaxScriptArgumentNesting levels are accepted.
    if (depth >= MaxScriptArgumentNesting)
    {
        error = "arrays nested deeper than " + std::to_string(MaxScriptArgumentNesting) + " levels";
        return nullptr;
    }
    p += 2;
    auto* array = new Array;
    ValueLocal<Array> keep(array);
    while (IsBlank(*p))
        ++p;
    if (*p == ')')
    {
        ++p;
        return array;
    }
    for (;;)
    {
        Value* item = ParseItem(p, true, depth + 1, error);
        if (!item)
            return nullptr;
        array->append(item);
        while (IsBlank(*p))
            ++p;
        if (*p == ',')
        {
            // The next pass must find an item, so "#(1,)" fails with "empty array item"; only
            // "#()" may have nothing before the bracket.
            ++p;
            continue;
        }
        if (*p == ')')
        {
            ++p;
            return array;
        }
        error = *p ? std::string("expected ',' or ')' before '") + p + "'" : "unterminated array";
        return nullptr;
    }
}

Value* ParseItem(const char*& p, bool inArray, u32 depth, std::string& error)
{
    const char* start = p;
    if (inArray)
        while (IsBlank(*p))
            ++p;
    if (p[0] == '#' && p[1] == '(')
        return ParseArray(p, depth, error);
    if (*p == '"')
        return ParseQuoted(p, error);
    if (!inArray)
    {
        // A whole command-line word is one value, blanks and all.
        p = start + std::char_traits<char>::length(start);
        return Classify(start);
    }
    // Inside an array a bare word ends at a blank; text with blanks is quoted.
    const char* b = p;
    while (*p && *p != ',' && *p != ')' && !IsBlank(*p))
        ++p;
    const char* e = p;
    // Reached at a comma, a closing bracket or the end of the text, where no character was
    // consumed.
    if (e == b)
    {
        error = "empty array item";
        return nullptr;
    }
    return Classify(std::string(b, e));
}
} // namespace

Value* ParseScriptArgument(const char* text, std::string& error)
{
    error.clear();
    if (!text)
        return new String("");
    const char* p = text;
    // Must match the two tests at the top level of ParseItem. Other text is consumed whole as one
    // bare word, so only these forms can leave something behind.
    const bool structured = (p[0] == '#' && p[1] == '(') || p[0] == '"';
    Value* v = ParseItem(p, false, 0, error);
    if (!v)
        return nullptr;
    if (structured)
    {
        while (IsBlank(*p))
            ++p;
        // Trailing blanks are allowed, but "#(1) 2" is refused. The value already parsed is not
        // deleted here; it stays on the heap for a collection.
        if (*p)
        {
            error = std::string("unexpected text '") + p + "' after the value";
            return nullptr;
        }
    }
    return v;
}
