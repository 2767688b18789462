#pragma once
// MAXScript as plug-ins meet it: the value family, the registry of primitives (a script name
// bound to a function of argument values), argument errors, and the listener's text output.
#include "max/MaxTypes.h"

#include <string>
#include <vector>

class CharStream;

enum class ValueKind
{
    Undefined,
    Boolean,
    Integer,
    Float,
    String,
    Array,
    Stream
};

// A script value. Values made with new live until a collection finds them neither protected
// nor held by a protected array; values of automatic or static storage are never collected, and
// true, false and undefined live for ever.
class Value
{
public:
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    virtual ~Value();

    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;

    virtual ValueKind Kind() const = 0;
    // The class name as scripts see it ("String", "Integer", ...).
    virtual const char* ClassName() const = 0;
    // Prints the value as the listener shows it (strings quoted).
    virtual void sprin1(CharStream* s) = 0;

    // Conversions raise a ConversionError when the value is not of the kind asked for.
    virtual const char* to_string();
    virtual BOOL to_bool();
    virtual int to_int();
    virtual float to_float();

    // Protection against collection; counted, so nested protections work.
    void Protect() { ++m_protect; }
    void Unprotect()
    {
        if (m_protect > 0)
            --m_protect;
    }
    bool IsPermanent() const { return m_permanent; }
    bool IsCollectable() const { return m_collectable; }

    // Marks the host's own values that are never collected.
    struct PermanentTag
    {
    };

protected:
    Value();
    explicit Value(PermanentTag);

private:
    friend void CollectGarbage();
    friend class Array;
    int m_protect = 0;
    bool m_permanent = false;
    bool m_collectable = false;
};

// Use true_value and false_value; a Boolean is never collected.
class Boolean : public Value
{
public:
    explicit Boolean(bool v) : Value(PermanentTag()), m_value(v) {}
    ValueKind Kind() const override { return ValueKind::Boolean; }
    const char* ClassName() const override { return "BooleanClass"; }
    void sprin1(CharStream* s) override;
    BOOL to_bool() override { return m_value ? TRUE : FALSE; }

private:
    bool m_value;
};

// Use undefined; it is never collected.
class Undefined : public Value
{
public:
    Undefined() : Value(PermanentTag()) {}
    ValueKind Kind() const override { return ValueKind::Undefined; }
    const char* ClassName() const override { return "UndefinedClass"; }
    void sprin1(CharStream* s) override;
};

extern Boolean true_value;
extern Boolean false_value;
extern Undefined undefined;

class Integer : public Value
{
public:
    explicit Integer(int v) : m_value(v) {}
    ValueKind Kind() const override { return ValueKind::Integer; }
    const char* ClassName() const override { return "Integer"; }
    void sprin1(CharStream* s) override;
    int to_int() override { return m_value; }
    float to_float() override { return float(m_value); }

private:
    int m_value;
};

class Float : public Value
{
public:
    explicit Float(float v) : m_value(v) {}
    ValueKind Kind() const override { return ValueKind::Float; }
    const char* ClassName() const override { return "Float"; }
    void sprin1(CharStream* s) override;
    // Truncated toward zero; a value outside the integers raises a ConversionError.
    int to_int() override;
    float to_float() override { return m_value; }

private:
    float m_value;
};

class String : public Value
{
public:
    explicit String(const char* text) : m_text(text ? text : "") {}
    ValueKind Kind() const override { return ValueKind::String; }
    const char* ClassName() const override { return "String"; }
    void sprin1(CharStream* s) override;
    const char* to_string() override { return m_text.c_str(); }

private:
    std::string m_text;
};

// An array keeps its items from collection while it is kept itself; an array of automatic or
// static storage always keeps them.
class Array : public Value
{
public:
    Array();
    ~Array() override;
    ValueKind Kind() const override { return ValueKind::Array; }
    const char* ClassName() const override { return "Array"; }
    void sprin1(CharStream* s) override;

    int size() const { return int(m_items.size()); }
    // Item i, or undefined when i is out of range.
    Value* get(int i) const;
    void append(Value* v) { m_items.push_back(v ? v : &undefined); }

private:
    friend void CollectGarbage();
    std::vector<Value*> m_items;
};

// A text stream of the listener.
class CharStream : public Value
{
public:
    ValueKind Kind() const override { return ValueKind::Stream; }
    const char* ClassName() const override { return "CharStream"; }
    void sprin1(CharStream* s) override;
    virtual void puts(const char* text) = 0;
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    CharStream() = default;
    explicit CharStream(PermanentTag tag) : Value(tag) {}
};

// Collects what is written to it.
class StringStream : public CharStream
{
public:
    StringStream() = default;
    void puts(const char* text) override { m_text += text ? text : ""; }
    const std::string& Text() const { return m_text; }
    void Clear() { m_text.clear(); }

private:
    friend CharStream* ListenerStream();
    explicit StringStream(PermanentTag tag) : CharStream(tag) {}
    std::string m_text;
};

// The listener: everything written to it since the last clear. It is the stream of every
// thread that has not set one of its own.
CharStream* ListenerStream();
const std::string& ListenerText();
void ClearListener();
// The current thread's output stream (the listener unless replaced).
CharStream* CurrentStdout();
// Replaces the current thread's output stream; null restores the listener. Returns the old one.
CharStream* SetCurrentStdout(CharStream* s);
// Writes to the current thread's output stream.
void mprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, each text argument shown escaped (StlExString::FormatShown): a line naming files or what
// they hold.
void mprintfShown(const char* format, ...) __attribute__((format(printf, 1, 2)));
void mputs(const char* text);

// Redirects the current thread's output into a string for its lifetime.
class ListenerCapture
{
public:
    ListenerCapture();
    ~ListenerCapture();
    ListenerCapture(const ListenerCapture&) = delete;
    ListenerCapture& operator=(const ListenerCapture&) = delete;
    const std::string& Text() const { return m_stream->Text(); }

private:
    StringStream* m_stream;
    CharStream* m_previous;
};

// Keeps a value from collection while in scope (the host's protection of new values).
template <class T = Value> class ValueLocal
{
public:
    explicit ValueLocal(T* v = nullptr) : m_value(nullptr) { Set(v); }
    ~ValueLocal()
    {
        if (m_value)
            m_value->Unprotect();
    }
    ValueLocal(const ValueLocal&) = delete;
    ValueLocal& operator=(const ValueLocal&) = delete;
    void Set(T* v)
    {
        if (v)
            v->Protect();
        if (m_value)
            m_value->Unprotect();
        m_value = v;
    }
    T* Get() const { return m_value; }
    T* operator->() const { return m_value; }

private:
    T* m_value;
};

// Frees every value that is neither permanent, protected nor held by an array that is kept.
void CollectGarbage();
// The number of collectable values alive.
size_t LiveValueCount();

inline bool is_string(Value* v)
{
    return v && v->Kind() == ValueKind::String;
}
inline bool is_array(Value* v)
{
    return v && v->Kind() == ValueKind::Array;
}
inline bool is_integer(Value* v)
{
    return v && v->Kind() == ValueKind::Integer;
}
inline bool is_float(Value* v)
{
    return v && v->Kind() == ValueKind::Float;
}
inline bool is_number(Value* v)
{
    return is_integer(v) || is_float(v);
}
inline bool is_bool(Value* v)
{
    return v && v->Kind() == ValueKind::Boolean;
}
inline bool is_undefined(Value* v)
{
    return !v || v->Kind() == ValueKind::Undefined;
}

// Errors raised into the host. They do not derive from std::exception: a primitive's own
// handlers of standard errors let them pass, and the host reports them.
class MAXScriptException
{
public:
    virtual ~MAXScriptException() = default;
    // The text the listener shows for the error.
    virtual std::string Message() const = 0;
};

class ArgCountError : public MAXScriptException
{
public:
    ArgCountError(const char* function, int wanted, int got);
    std::string Message() const override;
    const std::string& Function() const { return m_function; }
    int Wanted() const { return m_wanted; }
    int Got() const { return m_got; }

private:
    std::string m_function;
    int m_wanted;
    int m_got;
};

class TypeError : public MAXScriptException
{
public:
    // message: the text of the caller (usually the usage of the function); value: what was given.
    TypeError(const char* message, Value* value, const char* wantedClass);
    std::string Message() const override;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    std::string m_got;
    std::string m_wanted;
};

class ConversionError : public MAXScriptException
{
public:
    ConversionError(Value* value, const char* toType);
    std::string Message() const override;

private:
    std::string m_got;
    std::string m_toType;
};

class RuntimeError : public MAXScriptException
{
public:
    explicit RuntimeError(const char* message) : m_text(message ? message : "") {}
    std::string Message() const override;

private:
    std::string m_text;
};

// Raises an ArgCountError unless got == wanted.
void check_arg_count(const char* function, int wanted, int got);

// The text of a value as the listener prints it.
std::string PrintValue(Value* v);

using PrimitiveFunction = Value* (*)(Value** arg_list, int count);

// A script function implemented by a program function. Constructing one registers its name with
// MAXScript; the destructor removes it. Names compare without regard to letter case; a later
// registration of a name hides an earlier one while it lives.
class Primitive
{
public:
    Primitive(const char* name, PrimitiveFunction fn, short flags = 0);
    ~Primitive();
    Primitive(const Primitive&) = delete;
    Primitive& operator=(const Primitive&) = delete;

    const char* Name() const { return m_name.c_str(); }
    short Flags() const { return m_flags; }
    // Calls the function; its errors pass through to the caller.
    Value* apply(Value** arg_list, int count);

    // The primitive registered under name, or null.
    static Primitive* Find(const char* name);
    // Every registered primitive in order of registration.
    static std::vector<Primitive*> All();

private:
    std::string m_name;
    PrimitiveFunction m_function;
    short m_flags;
};

// Reads one argument as the maxscript tool takes it from a command line: true, false,
// undefined, an integer, a number with a point or exponent, a quoted string with \" \\ \n \t
// escapes, an array #(item, item, ...) of such items (a bare item ends at a blank), or else the
// whole text itself as a string.
// Returns null with an error text for a malformed quoted string or array, and for arrays nested
// more than MaxScriptArgumentNesting deep.
constexpr u32 MaxScriptArgumentNesting = 64;
Value* ParseScriptArgument(const char* text, std::string& error);
