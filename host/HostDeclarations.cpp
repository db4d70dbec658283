// Parsing and comparing the declaration texts plug-ins register: methods with their parameters and
// defaults, property types and constants, compared without regard to case.
#include "HostDeclarations.h"

#include <cctype>

namespace sylhost {

namespace {

// Letters, digits and underscore only; the cast keeps bytes of 0x80 and above from reaching
// std::isalnum as negative values.
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A read position over the declaration text. Each reader skips leading whitespace first, so spaces
// between tokens never matter. A failed take or keyword leaves pos just past that whitespace, so
// the caller can try another token at the same spot.
struct Cursor {
    std::string_view text;
    size_t pos = 0;

    void skipSpace() {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
    }
    // Trailing whitespace is consumed first, so "f() " counts as fully read.
    bool atEnd() {
        skipSpace();
        return pos >= text.size();
    }
    bool take(char c) {
        skipSpace();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // A name; type names may be qualified with dots.
    std::string ident(bool allowDots = false) {
        // An empty result means the next character cannot start a name; every caller treats that
        // as a parse failure. A leading digit is accepted, so "1x" reads as a name.
        skipSpace();
        size_t start = pos;
        while (pos < text.size() && (isIdentChar(text[pos]) || (allowDots && text[pos] == '.')))
            ++pos;
        return std::string(text.substr(start, pos - start));
    }
    // The keyword as a whole word.
    bool keyword(std::string_view word) {
        skipSpace();
        // pos never passes text.size(), so this subtraction cannot wrap; it stops the compare from
        // reading past the end.
        if (text.size() - pos < word.size()) return false;
        if (!equalsIgnoreCase(text.substr(pos, word.size()), word)) return false;
        size_t end = pos + word.size();
        // The word must end here: in "byvalue as integer", keyword("byval") fails because 'u'
        // follows, and "byvalue" is then read as the parameter name.
        if (end < text.size() && isIdentChar(text[end])) return false;
        pos = end;
        return true;
    }
    // A default value: up to the next comma or closing parenthesis outside double quotes.
    std::optional<std::string> defaultValue() {
        skipSpace();
        size_t start = pos;
        // A comma inside quotes does not end the value, so in `= "a,b")` the value is `"a,b"` with
        // its quotes kept.
        bool quoted = false;
        while (pos < text.size()) {
            char c = text[pos];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == ',' || c == ')'))
                break;
            ++pos;
        }
        // An unclosed quote ran to the end of the text, so the value is rejected.
        if (quoted) return std::nullopt;
        std::string value(text.substr(start, pos - start));
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        // After trailing spaces are trimmed, an empty value such as the one in "= ," is rejected.
        if (value.empty()) return std::nullopt;
        return value;
    }
};

} // namespace

namespace {

// ASCII letters fold without a call into the C library (names are compared on every call a script
// makes); other bytes fold as the C library folds them.
inline unsigned char foldByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Only A–Z change below 0x80. Bytes from 0x80 up fold through std::tolower, which depends on
    // the current C locale.
    if (b < 0x80) return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
    return static_cast<unsigned char>(std::tolower(b));
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Folding maps each byte to one byte, so texts of different lengths can never be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && foldByte(a[i]) != foldByte(b[i])) return false;
    return true;
}

std::string foldCase(std::string_view text) {
    // The output keeps the input's length, and byte i is the folded byte i, so it matches
    // equalsIgnoreCase exactly.
    std::string folded(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        folded[i] = static_cast<char>(foldByte(text[i]));
    return folded;
}

size_t Declaration::requiredCount() const {
    // Every parameter without a default is counted, wherever it sits in the list.
    size_t n = 0;
    for (const auto& p : params)
        if (!p.hasDefault) ++n;
    return n;
}

TypeSpec parseType(std::string_view name) {
    struct Row {
        const char* name;
        TypeKind kind;
    };
    // Both "integer" and "int32" map to Integer. Matching ignores case, so "Int16" and "INT16"
    // both give Int16. Known kinds leave className empty.
    static const Row rows[] = {
        {"integer", TypeKind::Integer}, {"int32", TypeKind::Integer},   {"int16", TypeKind::Int16},
        {"uint16", TypeKind::UInt16},   {"uint32", TypeKind::UInt32},   {"double", TypeKind::Double},
        {"single", TypeKind::Single},   {"boolean", TypeKind::Boolean}, {"string", TypeKind::String},
    };
    TypeSpec type;
    for (const auto& row : rows)
        if (equalsIgnoreCase(name, row.name)) {
            type.kind = row.kind;
            return type;
        }
    // Any other name becomes an object type that keeps the class name as written, e.g.
    // "FolderItem" gives Object with className "FolderItem". Only an empty name gives Void.
    type.kind = name.empty() ? TypeKind::Void : TypeKind::Object;
    type.className = std::string(name);
    return type;
}

std::optional<Declaration> parseDeclaration(std::string_view text) {
    Cursor in{text};
    Declaration decl;
    decl.name = in.ident();
    if (decl.name.empty() || !in.take('(')) return std::nullopt;
    // An immediate ')' means an empty list, as in "Close()".
    if (!in.take(')')) {
        for (;;) {
            ParamSpec param;
            // A leading byval is read and dropped, so only byref affects the parameter.
            bool byRef = in.keyword("byref");
            if (!byRef) in.keyword("byval");
            param.name = in.ident();
            // Each parameter needs both a name and "as". In "f(x integer)", keyword("as") fails on
            // "integer" and the whole declaration is rejected.
            if (param.name.empty() || !in.keyword("as")) return std::nullopt;
            // Dots are allowed so that qualified type names can be read.
            std::string type = in.ident(true);
            if (type.empty()) return std::nullopt;
            param.type = parseType(type);
            // byRef is stored on the type, so sameType compares it along with the kind.
            param.type.byRef = byRef;
            if (in.take('=')) {
                auto value = in.defaultValue();
                if (!value) return std::nullopt;
                param.hasDefault = true;
                param.defaultText = *value;
            }
            decl.params.push_back(std::move(param));
            // After a parameter, only ')' or ',' may follow. A trailing comma, as in "f(a as
            // integer,)", then fails on the empty name.
            if (in.take(')')) break;
            if (!in.take(',')) return std::nullopt;
        }
    }
    // The result is optional. Without it, result stays Void. For example, "Save(f as FolderItem)
    // as Boolean" gives one Object parameter and a Boolean result.
    if (in.keyword("as")) {
        std::string type = in.ident(true);
        if (type.empty()) return std::nullopt;
        decl.result = parseType(type);
    }
    // Any text left over rejects the whole declaration.
    if (!in.atEnd()) return std::nullopt;
    return decl;
}

std::optional<ConstantSpec> parseConstant(std::string_view text) {
    Cursor in{text};
    ConstantSpec constant;
    constant.name = in.ident();
    // Only a plain name is accepted before '='; dots are not read here.
    if (constant.name.empty() || !in.take('=')) return std::nullopt;
    in.skipSpace();
    // The value is the raw rest of the text, trimmed of whitespace at both ends.
    std::string_view rest = text.substr(in.pos);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    // `k = "abc"` gives abc with isString set. Quotes inside the value are kept as they are. A
    // lone `"` is rejected because it is both the opening and the closing quote.
    if (rest.front() == '"') {
        if (rest.size() < 2 || rest.back() != '"') return std::nullopt;
        constant.isString = true;
        constant.value = std::string(rest.substr(1, rest.size() - 2));
    } else {
        // Unquoted values such as `10` are kept as text, with isString false.
        constant.value = std::string(rest);
    }
    return constant;
}

namespace {
bool sameType(const TypeSpec& a, const TypeSpec& b) {
    // Class names are compared only for object types, and without regard to case.
    if (a.kind != b.kind || a.byRef != b.byRef) return false;
    return a.kind != TypeKind::Object || equalsIgnoreCase(a.className, b.className);
}
} // namespace

bool sameSignature(const Declaration& a, const Declaration& b) {
    // Parameter names and default values play no part in the comparison, so "f(a as integer)" and
    // "F(b as Integer = 1)" match.
    if (!equalsIgnoreCase(a.name, b.name) || a.params.size() != b.params.size()) return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (!sameType(a.params[i].type, b.params[i].type)) return false;
    return sameType(a.result, b.result);
}

std::string typeName(const TypeSpec& type) {
    switch (type.kind) {
    case TypeKind::Void:
        return "";
    case TypeKind::Integer:
        return "integer";
    case TypeKind::Int16:
        return "Int16";
    case TypeKind::UInt16:
        return "UInt16";
    case TypeKind::UInt32:
        return "UInt32";
    case TypeKind::Double:
        return "double";
    case TypeKind::Single:
        return "single";
    case TypeKind::Boolean:
        return "boolean";
    case TypeKind::String:
        return "string";
    case TypeKind::Object:
        return type.className;
    }
    // Reached only for a kind value outside the enum.
    return "";
}

std::string describeParams(const Declaration& decl) {
    // Builds, e.g., "Save(f as FolderItem) as boolean". byval is never written back, and defaults
    // appear as their raw text.
    std::string out = decl.name + "(";
    for (size_t i = 0; i < decl.params.size(); ++i) {
        if (i) out += ", ";
        const auto& p = decl.params[i];
        if (p.type.byRef) out += "byref ";
        out += p.name + " as " + typeName(p.type);
        if (p.hasDefault) out += " = " + p.defaultText;
    }
    out += ")";
    // The " as ..." part is left out for a Void result.
    if (decl.result.kind != TypeKind::Void) out += " as " + typeName(decl.result);
    return out;
}

} // namespace sylhost
