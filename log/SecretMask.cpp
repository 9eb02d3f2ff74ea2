// The masking of secrets in log records. What is masked (shapes, names, exceptions) is the
// contract at TqDebugMaskSecrets in TqDebug.h; this note is about how.
//
// Design: one pass over the text, stopping only where a value can begin ("=", ":", "<" or "&")
// and looking back at the name in front of it. The record is whatever a server sent, so the
// cost must stay linear in its length whatever it holds:
//  - a look-back covers only bytes that cannot introduce a value (blanks, quotes, backslashes,
//    name characters, "\u" escapes, brackets), so it never reaches past the stop before it, and
//    each byte is looked back at by one stop only;
//  - a forward scan that finds no value ends at the next stop ("<" for a tag and its content,
//    "&" for an escaped one), at the "/" that every "//" of the next URL holds (a URL's
//    authority), or, once a record, at its end (the text after its last tag); one that finds a
//    value is masked and skipped. A scan that reads past a comment or CDATA section, or into
//    an element holding elements, always ends with a value, so none is read twice;
//  - the walk over a form-data part's header lines is remembered (PartMemo): names on the lines
//    it walked take its result, and walks never overlap;
//  - a name is judged on its last kNameWindow characters, in one fold and one comparison per
//    listed name, however many "_" or "-" it holds.
// Structure is read where the text has it: JSON strings at any depth of escaping (a document
// logged inside a JSON string, and that inside another), whole objects and arrays, XML
// elements with CDATA and comments, XML and JSON escaped inside XML, bracketed form names,
// name/value pairs, form-data parts, a URL's user-info, header lines inside a body or inside a
// JSON string. A value ends where its structure ends, so the text after it stays.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "SecretMask.h"

namespace {

// A set of characters, one table look-up a character: names are looked back over at every
// stop, and values scanned to their end.
struct CharSet {
    bool has[256] = {};

    bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};

constexpr CharSet MakeCharSet(std::string_view chars, bool alphanumeric) {
    CharSet set;
    for (const char c : chars) {
        set.has[static_cast<unsigned char>(c)] = true;
    }
    for (unsigned c = 0; alphanumeric && c < 256; ++c) {
        set.has[c] = set.has[c] || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     (c >= '0' && c <= '9');
    }
    return set;
}

constexpr CharSet kNameChars = MakeCharSet("_-", true);
// Where an unquoted value ends: a form or query parameter, or a bare JSON value.
constexpr CharSet kBareStops = MakeCharSet("&;,}]) \t\r\n\"'<>", false);
// Where a URL's authority ends.
constexpr CharSet kAuthorityStops = MakeCharSet("/?#[] \t\r\n\"'<>\\", false);

bool IsNameChar(unsigned char c) {
    return kNameChars.has[c];
}

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}

char Lower(char c) {
    return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSeparator(char c) {
    return c == '_' || c == '-';
}

// The secret names with their separators dropped, so that "session_id", "sessionId" and
// "session-id" all read as "sessionid".
constexpr std::string_view kSecretNames[] = {
    "password",    "passwd",       "pwd",     "passphrase", "secret",        "token",
    "accesstoken", "refreshtoken", "idtoken", "apikey",     "secretkey",     "privatekey",
    "accesskey",   "clientkey",    "session", "sessionid",  "authorization", "clientsecret",
    "credential",  "credentials",  "cookie",  "jsessionid", "key",           "jwt",
    "ticket",      "auth",         "sig",     "signature",
};

// Longer names are judged on their last characters: every listed name fits many times over,
// and a name that long with a secret name at its end is still masked (the window's first
// character counts as the start of a word).
constexpr size_t kNameWindow = 64;

constexpr bool ListIsFolded() {
    for (const std::string_view name : kSecretNames) {
        if (name.size() < 3 || name.size() > kNameWindow) {
            return false;
        }
        for (const char c : name) {
            if (c < 'a' || c > 'z') {
                return false;
            }
        }
    }
    return true;
}
static_assert(ListIsFolded(), "listed names are 3 or more lower-case letters, within the window");
static_assert(std::size(kSecretNames) <= 32, "a name's bit in a 32-bit set");

// The last three letters of the listed names, as a set of triples, and which names end in
// each letter: most words are turned away on their own last three letters, without folding
// them, and the rest are compared with the names that end as they do.
struct Endings {
    uint32_t before[26][26] = {};     // before[last][second]: a bit for each letter before both
    uint32_t namesEndingIn[26] = {};  // a bit for each listed name, by its last letter
};

constexpr size_t LetterIndex(char c) {
    return static_cast<size_t>(c - 'a');
}

constexpr Endings ListEndings() {
    Endings endings;
    for (size_t k = 0; k < std::size(kSecretNames); ++k) {
        const std::string_view name = kSecretNames[k];
        const size_t n = name.size();
        endings.before[LetterIndex(name[n - 1])][LetterIndex(name[n - 2])] |=
            1U << LetterIndex(name[n - 3]);
        endings.namesEndingIn[LetterIndex(name[n - 1])] |= 1U << k;
    }
    return endings;
}
constexpr Endings kEndings = ListEndings();

// The folded letter before `end` in `name`, past separators; moves `end` onto it.
char FoldedBefore(std::string_view name, size_t& end) {
    while (end > 0 && IsSeparator(name[end - 1])) {
        --end;
    }
    return end == 0 ? '\0' : Lower(name[--end]);
}

// Whether the name that ends at `end` could be secret, by its last three letters alone: most
// names are turned away here, before their start is looked for.
bool MayBeSecretName(std::string_view name, size_t end) {
    const char last = FoldedBefore(name, end);
    const char second = FoldedBefore(name, end);
    const char third = FoldedBefore(name, end);
    return IsLower(last) && IsLower(second) && IsLower(third) &&
           (kEndings.before[LetterIndex(last)][LetterIndex(second)] & (1U << LetterIndex(third))) !=
               0;
}

// A listed name, or a name that ends in one after "_", "-" or a change from lower to upper
// case ("X-Session-Token", "userPassword", "db_pwd"); "tokenizer" and "keyboard" are not.
bool IsSecretName(std::string_view name) {
    if (name.size() > kNameWindow) {
        name.remove_prefix(name.size() - kNameWindow);
    }
    if (!MayBeSecretName(name, name.size())) {
        return false;
    }
    size_t tail = name.size();
    while (IsSeparator(name[tail - 1])) {
        --tail;
    }
    const char last = Lower(name[tail - 1]);
    char folded[kNameWindow];
    bool wordStart[kNameWindow];
    size_t n = 0;
    for (size_t i = 0; i < tail; ++i) {
        if (IsSeparator(name[i])) {
            continue;
        }
        wordStart[n] =
            i == 0 || IsSeparator(name[i - 1]) || (IsLower(name[i - 1]) && IsUpper(name[i]));
        folded[n++] = Lower(name[i]);
    }
    for (uint32_t names = kEndings.namesEndingIn[LetterIndex(last)]; names != 0;
         names &= names - 1) {
        const std::string_view listed = kSecretNames[static_cast<size_t>(__builtin_ctz(names))];
        const size_t size = listed.size();
        if (size <= n && wordStart[n - size] &&
            std::memcmp(folded + n - size, listed.data(), size) == 0) {
            return true;
        }
    }
    return false;
}

bool ContainsFolded(std::string_view name, std::string_view part) {
    for (size_t i = 0; i + part.size() <= name.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && Lower(name[i + k]) == part[k]) {
            ++k;
        }
        if (k == part.size()) {
            return true;
        }
    }
    return false;
}

bool IsSecretHeader(std::string_view name) {
    if (name.size() > kNameWindow) {
        name.remove_prefix(name.size() - kNameWindow);
    }
    return ContainsFolded(name, "token") || ContainsFolded(name, "session") ||
           ContainsFolded(name, "secret") || ContainsFolded(name, "key") || IsSecretName(name);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

size_t SkipBlanks(std::string_view text, size_t i) {
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    return i;
}

size_t SkipBlanksBack(std::string_view text, size_t i) {
    while (i > 0 && IsBlank(text[i - 1])) {
        --i;
    }
    return i;
}

size_t RunAfter(std::string_view text, size_t i) {
    size_t end = i;
    while (end < text.size() && text[end] == '\\') {
        ++end;
    }
    return end - i;
}

size_t RunBefore(std::string_view text, size_t end) {
    size_t i = end;
    while (i > 0 && text[i - 1] == '\\') {
        --i;
    }
    return end - i;
}

// The characters at `at`, without a call: a colon is looked at for "//" after it every time.
bool HasAt(std::string_view text, size_t at, std::string_view chars) {
    if (at > text.size() || text.size() - at < chars.size()) {
        return false;
    }
    for (size_t k = 0; k < chars.size(); ++k) {
        if (text[at + k] != chars[k]) {
            return false;
        }
    }
    return true;
}

// Past blanks and line breaks, as pretty-printers put a long value on the line after its name,
// also escaped ("\n") in a document logged inside a JSON string.
size_t SkipJsonSpace(std::string_view text, size_t i) {
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c) || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '\\') {
            const size_t at = i + RunAfter(text, i);
            if (at == text.size() || (text[at] != 'n' && text[at] != 'r' && text[at] != 't')) {
                break;
            }
            i = at + 1;
        } else {
            break;
        }
    }
    return i;
}

// JSON inside a JSON string escapes its quotes again: a string's own quotes carry `level`
// backslashes (0 in a document, 1 in a document logged inside a string, 3 one deeper), an
// escape inside it level + 1, and each backslash of its text doubles. So a quote after `run`
// backslashes closes the string when run - level is a multiple of 2 * (level + 1), and a
// letter after them is an escape ("\n") under the same rule with level + 1.
bool ClosesString(size_t run, size_t level) {
    return run >= level && (run - level) % (2 * (level + 1)) == 0;
}

bool EscapesLetter(size_t run, size_t level) {
    return run > level && (run - level - 1) % (2 * (level + 1)) == 0;
}

struct Span {
    size_t begin = 0;
    size_t end = 0;  // begin == end: nothing to mask
};

// Where the text of a string quoted at `level` ends, from `from` just after its opening quote,
// and where the string does (after its closing quote). A quote with fewer backslashes than the
// level closes the string that holds this one: the value ends there too. XML attributes have no
// escapes: their first quote closes them.
struct StringEnd {
    size_t text;
    size_t after;
};

StringEnd EndOfString(std::string_view text, size_t from, char quote, size_t level, bool escapes) {
    for (size_t i = from; i < text.size();) {
        const size_t run = RunAfter(text, i);
        const size_t at = i + run;
        if (at == text.size()) {
            break;
        }
        if (text[at] == quote) {
            if (run < level) {
                return {i, i};
            }
            if (!escapes || ClosesString(run, level)) {
                return {at - level, at + 1};
            }
        }
        i = at + 1;
    }
    return {text.size(), text.size()};
}

// The end of a JSON object or array that opens at `open`, its strings quoted at `level`; the
// end of the string that holds it, or of the text, when it is not closed. A dictionary as a
// scripting language prints one (`single`) quotes its strings with either quote.
size_t EndOfNested(std::string_view text, size_t open, size_t level, bool single) {
    size_t depth = 0;
    for (size_t i = open; i < text.size();) {
        const size_t run = RunAfter(text, i);
        const size_t at = i + run;
        if (at == text.size()) {
            break;
        }
        const char c = text[at];
        if (c == '"' || (single && c == '\'')) {
            if (run < level && c == '"') {
                return i;
            }
            if (ClosesString(run, level)) {
                i = EndOfString(text, at + 1, c, level, true).after;
                continue;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
        i = at + 1;
    }
    return text.size();
}

// An unquoted value. A backslash before a quote ends it: that is the escaped quote of the JSON
// string that holds it.
size_t BareEnd(std::string_view text, size_t i) {
    while (i < text.size() && !kBareStops(text[i])) {
        if (text[i] == '\\') {
            const size_t at = i + RunAfter(text, i);
            if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
                return i;
            }
            i = at;
            continue;
        }
        ++i;
    }
    return i;
}

// The name that ends at `end`: the run of name characters before it.
size_t NameStart(std::string_view text, size_t end) {
    size_t start = end;
    while (start > 0 && IsNameChar(static_cast<unsigned char>(text[start - 1]))) {
        --start;
    }
    return start;
}

// The end of the name that starts at `start`.
size_t NameEndAfter(std::string_view text, size_t start) {
    while (start < text.size() && IsNameChar(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    return start;
}

bool IsFoldedAt(std::string_view text, size_t at, std::string_view folded) {
    if (at + folded.size() > text.size()) {
        return false;
    }
    for (size_t k = 0; k < folded.size(); ++k) {
        if (Lower(text[at + k]) != folded[k]) {
            return false;
        }
    }
    return true;
}

// The parameter name before "=": "password", or the last bracket of "user[password]" (also
// percent-encoded, "user%5Bpassword%5D"), as form bodies of nested records name them.
std::string_view ParameterName(std::string_view text, size_t end) {
    if (end > 0 && text[end - 1] == ']') {
        const size_t start = NameStart(text, end - 1);
        return start > 0 && text[start - 1] == '[' ? text.substr(start, end - 1 - start)
                                                   : std::string_view();
    }
    if (end >= 3 && IsFoldedAt(text, end - 3, "%5d")) {
        const size_t start = NameStart(text, end - 3);  // "5B" is made of name characters
        return start > 0 && text[start - 1] == '%' && IsFoldedAt(text, start, "5b")
                   ? text.substr(start + 2, end - 5 - start)
                   : std::string_view();
    }
    if (!MayBeSecretName(text, end)) {
        return {};
    }
    const size_t start = NameStart(text, end);
    return text.substr(start, end - start);
}

// The value after the "=" at `at`: quoted, also with the quotes of XML escaped inside XML text
// ("&quot;"), or bare. A bare value starts after blanks only when blanks also stand before
// the "=" ("password = hunter2"); "password= token" has an empty value.
Span AttributeValue(std::string_view text, size_t at) {
    const size_t value = SkipBlanks(text, at + 1);
    const size_t run = RunAfter(text, value);
    const size_t quote = value + run;
    if (quote < text.size() && (text[quote] == '"' || text[quote] == '\'')) {
        return {quote + 1, EndOfString(text, quote + 1, text[quote], run, false).text};
    }
    if (HasAt(text, value, "&quot;") || HasAt(text, value, "&apos;")) {
        const size_t end = text.find(text.substr(value, 6), value + 6);
        return {value + 6, end == std::string_view::npos ? text.size() : end};
    }
    const size_t bare = SkipBlanksBack(text, at) < at ? value : at + 1;
    return {bare, BareEnd(text, bare)};
}

// What the last walk over a form-data part's header lines found, so that names on the lines it
// walked do not walk them again: a line break is looked for, and a line walked, once.
struct PartMemo {
    size_t lineFrom = 1;  // the line break searched for from here was found at lineBreak
    size_t lineBreak = 0;
    size_t walkFrom = 1;  // the walk from the line break at walkFrom ended at walkEnd
    size_t walkEnd = 0;
    size_t value = std::string_view::npos;  // where it found the part's value, or npos
};

size_t NextLineBreak(std::string_view text, size_t from, PartMemo& memo) {
    if (from < memo.lineFrom || from > memo.lineBreak) {
        memo.lineFrom = from;
        memo.lineBreak = text.find_first_of("\r\n", from);
        if (memo.lineBreak == std::string_view::npos) {
            memo.lineBreak = text.size();
        }
    }
    return memo.lineBreak;
}

size_t PastLineBreak(std::string_view text, size_t i) {
    return i + (HasAt(text, i, "\r\n") ? 2 : 1);
}

// From the line break at `at`, over header lines ("Content-Type: text/plain") to the blank
// line that ends them: where the part's value starts, or npos.
size_t WalkPartHeaders(std::string_view text, size_t at, PartMemo& memo) {
    size_t i = at;
    size_t value = std::string_view::npos;
    while (i < text.size()) {
        i = PastLineBreak(text, i);
        if (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
            value = PastLineBreak(text, i);
            break;
        }
        const size_t colon = NameEndAfter(text, i);
        if (colon == i || colon >= text.size() || text[colon] != ':') {
            break;
        }
        i = std::min(text.find_first_of("\r\n", colon), text.size());  // walks do not overlap
    }
    memo.walkFrom = at;
    memo.walkEnd = i;
    memo.value = value;
    return value;
}

// The value of a form-data part whose Content-Disposition names a secret, from `from` just
// after the name: up to the line break before the boundary line ("\r\n--"), or the end of a
// record cut off inside it.
Span PartValue(std::string_view text, size_t from, PartMemo& memo) {
    const size_t lineBreak = NextLineBreak(text, from, memo);
    const size_t value = lineBreak >= memo.walkFrom && lineBreak <= memo.walkEnd
                             ? memo.value
                             : WalkPartHeaders(text, lineBreak, memo);
    if (value == std::string_view::npos || value >= text.size()) {
        return {};
    }
    size_t end = text.find("\n--", value);
    if (end == std::string_view::npos) {
        return {value, text.size()};
    }
    return {value, end > value && text[end - 1] == '\r' ? end - 1 : end};
}

// Whether `word` (folded) ends at `end` and is a whole name.
bool IsWordBefore(std::string_view text, size_t end, std::string_view word) {
    return end >= word.size() && IsFoldedAt(text, end - word.size(), word) &&
           (end == word.size() ||
            !IsNameChar(static_cast<unsigned char>(text[end - word.size() - 1])));
}

// Whether `word` (folded) starts at `at` and is a whole name.
bool IsWordAt(std::string_view text, size_t at, std::string_view word) {
    return IsFoldedAt(text, at, word) && NameEndAfter(text, at) == at + word.size();
}

// The end of the quoted run of name characters that opens at `quote` (its closing quote), or
// npos when the quoted text is not a secret name.
size_t QuotedSecretName(std::string_view text, size_t quote, size_t level) {
    const size_t begin = quote + level + 1;
    size_t end = begin;
    while (end < text.size() && IsNameChar(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    const bool closed = RunAfter(text, end) == level && end + level < text.size() &&
                        text[end + level] == text[quote + level];
    return closed && IsSecretName(text.substr(begin, end - begin)) ? end + level
                                                                   : std::string_view::npos;
}

// name="password" value="hunter2" (also key=, and the element's text after the tag), the
// properties of a configuration; and the value of a form-data part named "password", after
// its header lines.
Span NamedValue(std::string_view text, size_t at, PartMemo& memo) {
    const size_t nameEnd = SkipBlanksBack(text, at);
    const bool isName = IsWordBefore(text, nameEnd, "name");
    const size_t open = SkipBlanks(text, at + 1);
    const size_t run = RunAfter(text, open);  // the escaping of a document in a JSON string
    if ((!isName && !IsWordBefore(text, nameEnd, "key")) || open + run >= text.size() ||
        (text[open + run] != '"' && text[open + run] != '\'')) {
        return {};
    }
    const size_t close = QuotedSecretName(text, open, run);
    if (close == std::string_view::npos) {
        return {};
    }
    const size_t next = SkipJsonSpace(text, close + 1);
    const size_t equals = SkipBlanks(text, next + 5);
    if (IsWordAt(text, next, "value") && equals < text.size() && text[equals] == '=') {
        return AttributeValue(text, equals);
    }
    if (next < text.size() && text[next] == '>') {  // <entry key="password">hunter2</entry>
        const size_t end = text.find('<', next + 1);
        return end != std::string_view::npos && HasAt(text, end, "</") ? Span{next + 1, end}
                                                                       : Span{};
    }
    if (!isName) {
        return {};
    }
    const size_t before = SkipBlanksBack(text, nameEnd - 4);
    return before > 0 && text[before - 1] == ';' ? PartValue(text, close + 1, memo) : Span{};
}

// name="value", name='value' or name=value: an attribute, a form or query parameter.
Span AfterEquals(std::string_view text, size_t at, PartMemo& memo) {
    const Span named = NamedValue(text, at, memo);
    if (named.end > named.begin) {
        return named;
    }
    if (!IsSecretName(ParameterName(text, SkipBlanksBack(text, at)))) {
        return {};
    }
    return AttributeValue(text, at);
}

// The value of the JSON member whose colon is at `at`, its strings quoted at `level`; a whole
// object or array is the value.
Span MemberValue(std::string_view text, size_t at, size_t level, bool single) {
    const size_t value = SkipJsonSpace(text, at + 1);
    const size_t run = RunAfter(text, value);
    const size_t quote = value + run;
    if (quote < text.size() && (text[quote] == '"' || text[quote] == '\'')) {
        return {quote + 1, EndOfString(text, quote + 1, text[quote], run, true).text};
    }
    if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
        return {value, EndOfNested(text, value, level, single)};
    }
    return {value, BareEnd(text, value)};
}

unsigned HexAt(std::string_view text, size_t at) {
    unsigned value = 0;
    for (size_t k = at; k < at + 4; ++k) {
        const char c = Lower(text[k]);
        const bool digit = c >= '0' && c <= '9';
        if (!digit && (c < 'a' || c > 'f')) {
            return 0x10000;  // not a hexadecimal digit
        }
        value = value * 16 + static_cast<unsigned>(digit ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// Whether a "\u" escape of the string's level ends at `end`.
bool EscapeEndsAt(std::string_view text, size_t end, size_t level) {
    return end >= 6 && text[end - 5] == 'u' && HexAt(text, end - 4) < 0x10000 &&
           RunBefore(text, end - 5) == level + 1;
}

// A JSON name with "\u" escapes ("pass\u0077ord"), decoded back from its end to its opening
// quote; its last kNameWindow characters are judged. Any other escape is no name's.
bool IsSecretEscapedName(std::string_view text, size_t end, char quote, size_t level) {
    char decoded[kNameWindow];
    size_t n = 0;  // the characters decoded, at the end of `decoded`
    for (size_t p = end; p > 0;) {
        unsigned c = static_cast<unsigned char>(text[p - 1]);
        if (EscapeEndsAt(text, p, level)) {
            c = HexAt(text, p - 4);
            p -= 5 + level + 1;
        } else if (c == static_cast<unsigned char>(quote)) {
            return n > 0 && IsSecretName(std::string_view(decoded + kNameWindow - n, n));
        } else {
            --p;
        }
        if (c > 0x7f || !IsNameChar(static_cast<unsigned char>(c))) {
            return false;
        }
        if (n < kNameWindow) {
            decoded[kNameWindow - ++n] = static_cast<char>(c);
        }
    }
    return false;
}

// Whether one of the last three letters of the name that ends at `end` is written as an escape
// ("\u0070wd"): its raw characters then cannot turn the name away.
bool EndsInEscape(std::string_view text, size_t end, size_t level) {
    for (size_t letters = 0; letters < 3 && end > 0; --end) {
        if (EscapeEndsAt(text, end, level)) {
            return true;
        }
        letters += IsSeparator(text[end - 1]) ? 0U : 1U;
    }
    return false;
}

// Where the next "\u" is, remembered, so that most texts (none at all) are searched for one
// once, and a name is looked at for escapes only when one stands near its end.
struct EscapeMemo {
    size_t from = 1;  // the first "\u" at or after `from` is at `at`
    size_t at = 0;
};

// The first "\u" at or after `from`, a run of backslashes passed at once: a search for the
// pair stops at every backslash of a run.
size_t FindEscape(std::string_view text, size_t from) {
    for (size_t i = text.find('\\', from); i != std::string_view::npos; i = text.find('\\', i)) {
        i += RunAfter(text, i);
        if (i < text.size() && text[i] == 'u') {
            return i - 1;
        }
    }
    return text.size();
}

bool IsEscapeNear(std::string_view text, size_t end, EscapeMemo& memo) {
    const size_t window = end > kNameWindow + 8 ? end - kNameWindow - 8 : 0;
    if (window < memo.from || window > memo.at) {
        memo.from = window;
        memo.at = FindEscape(text, window);
    }
    return memo.at < end;
}

// Whether the JSON name that ends at `end`, quoted by `quote` at `level`, is secret. Most names
// are turned away on their last three letters; one with an escape is decoded.
bool IsSecretJsonName(std::string_view text, size_t end, char quote, size_t level,
                      EscapeMemo& memo) {
    if (!MayBeSecretName(text, end)) {
        return IsEscapeNear(text, end, memo) && EndsInEscape(text, end, level) &&
               IsSecretEscapedName(text, end, quote, level);
    }
    const size_t start = NameStart(text, end);
    if (start > 0 && text[start - 1] == '\\') {
        return IsSecretEscapedName(text, end, quote, level);
    }
    return start != end && start > 0 && text[start - 1] == quote &&
           IsSecretName(text.substr(start, end - start));
}

// Whether `level` backslashes and then `quote` stand at `at`.
bool QuoteAt(std::string_view text, size_t at, char quote, size_t level) {
    return RunAfter(text, at) == level && at + level < text.size() && text[at + level] == quote;
}

// {"name":"password","value":"hunter2"} (also "key"), as lists of properties carry a secret:
// the value member after a name member that names a secret. `end` ends the member's name.
Span JsonPairValue(std::string_view text, size_t end, char quote, size_t level, size_t at) {
    const bool named = end >= 5 && IsFoldedAt(text, end - 4, "name") && text[end - 5] == quote;
    if (!named && !(end >= 4 && IsFoldedAt(text, end - 3, "key") && text[end - 4] == quote)) {
        return {};
    }
    const size_t open = SkipJsonSpace(text, at + 1);
    if (!QuoteAt(text, open, quote, level)) {
        return {};
    }
    const size_t close = QuotedSecretName(text, open, level);
    if (close == std::string_view::npos) {
        return {};
    }
    const size_t comma = SkipJsonSpace(text, close + 1);
    const size_t member = SkipJsonSpace(text, comma + 1);
    const size_t name = member + level + 1;
    if (comma >= text.size() || text[comma] != ',' || !QuoteAt(text, member, quote, level) ||
        !IsFoldedAt(text, name, "value") || !QuoteAt(text, name + 5, quote, level)) {
        return {};
    }
    const size_t colon = SkipBlanks(text, name + 5 + level + 1);
    return colon < text.size() && text[colon] == ':'
               ? MemberValue(text, colon, level, quote == '\'')
               : Span{};
}

// "name": value in JSON, at any depth of escaping; 'name': 'value' too, as scripting languages
// print their dictionaries.
Span JsonMember(std::string_view text, size_t nameQuote, size_t at, EscapeMemo& memo) {
    const size_t level = RunBefore(text, nameQuote);
    const size_t end = nameQuote - level;
    const char quote = text[nameQuote];
    const Span pair = JsonPairValue(text, end, quote, level, at);
    if (pair.end > pair.begin) {
        return pair;
    }
    return IsSecretJsonName(text, end, quote, level, memo)
               ? MemberValue(text, at, level, quote == '\'')
               : Span{};
}

// The end of a JSON string in an XML attribute, its quotes written "&quot;": at its closing
// quote, or at the end of the text.
size_t EntityStringEnd(std::string_view text, size_t from) {
    for (size_t i = text.find("&quot;", from); i != std::string_view::npos;
         i = text.find("&quot;", i + 6)) {
        if (RunBefore(text, i) % 2 == 0) {
            return i;
        }
    }
    return text.size();
}

// The end of a JSON object or array in an XML attribute; the attribute's own quote ends it too.
size_t EntityNestedEnd(std::string_view text, size_t open) {
    size_t depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (HasAt(text, i, "&quot;")) {
            i = EntityStringEnd(text, i + 6) + 5;
        } else if (c == '"') {
            return i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// JSON inside an XML attribute: {&quot;password&quot;:&quot;hunter2&quot;}. `close` is the
// "&quot;" that closes the name.
Span EntityJsonMember(std::string_view text, size_t close, size_t at) {
    if (!MayBeSecretName(text, close)) {
        return {};
    }
    const size_t start = NameStart(text, close);
    if (start == close || start < 6 || !HasAt(text, start - 6, "&quot;") ||
        !IsSecretName(text.substr(start, close - start))) {
        return {};
    }
    const size_t value = SkipJsonSpace(text, at + 1);
    if (HasAt(text, value, "&quot;")) {
        return {value + 6, EntityStringEnd(text, value + 6)};
    }
    if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
        return {value, EntityNestedEnd(text, value)};
    }
    return {value, BareEnd(text, value)};
}

size_t EndOfLine(std::string_view text, size_t i) {
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') {
        ++i;
    }
    return i;
}

// Where a header line can start: the text's start, a line break, the "[" the log puts before
// a body, a JSON string's opening quote or escaped line break ("\n"); past blanks and a trace's
// direction mark ("> ", "< ", "* "). `level` is the escaping of the JSON string the line is in.
struct LineStart {
    bool found = false;
    bool inString = false;
    bool inBrackets = false;  // after the "[" before a logged body
    size_t level = 0;
};

LineStart LineStartBefore(std::string_view text, size_t start) {
    size_t i = SkipBlanksBack(text, start);
    if (i > 0 && (text[i - 1] == '>' || text[i - 1] == '<' || text[i - 1] == '*')) {
        i = SkipBlanksBack(text, i - 1);
    }
    if (i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r' || text[i - 1] == '[') {
        return {true, false, i > 0 && text[i - 1] == '[', 0};
    }
    if (text[i - 1] == '"') {
        return {true, true, false, RunBefore(text, i - 1)};
    }
    if (text[i - 1] == 'n' || text[i - 1] == 'r') {
        const size_t run = RunBefore(text, i - 1);
        return {run > 0, true, false, run > 0 ? run - 1 : 0};
    }
    return {};
}

// The end of a header's value: the line's end; inside a JSON string also its escaped line
// break or its closing quote. The "]" that closes a logged body is not part of it.
size_t HeaderValueEnd(std::string_view text, size_t i, const LineStart& line) {
    if (line.inBrackets) {
        const size_t end = EndOfLine(text, i);
        const size_t close = text.substr(i, end - i).rfind(']');
        return close == std::string_view::npos ? end : i + close;
    }
    while (i < text.size()) {
        const size_t run = line.inString ? RunAfter(text, i) : 0;
        const size_t at = i + run;
        if (at == text.size() || text[at] == '\r' || text[at] == '\n') {
            return at;
        }
        if (line.inString && text[at] == '"' &&
            (run < line.level || ClosesString(run, line.level))) {
            return run < line.level ? i : at - line.level;
        }
        if (line.inString && (text[at] == 'n' || text[at] == 'r') &&
            EscapesLetter(run, line.level)) {
            return at - line.level - 1;
        }
        i = at + 1;
    }
    return i;
}

// "Name: value", a header line; also "Name : value", as a configuration prints it.
Span HeaderLine(std::string_view text, size_t at) {
    const size_t nameEnd = SkipBlanksBack(text, at);
    size_t start = NameStart(text, nameEnd);
    if (start > 0 && start < nameEnd && text[start - 1] == '\\' &&
        (text[start] == 'n' || text[start] == 'r')) {
        ++start;  // the letter of an escaped line break ("\nCookie: ...")
    }
    if (start == nameEnd || !IsSecretHeader(text.substr(start, nameEnd - start))) {
        return {};
    }
    const LineStart line = LineStartBefore(text, start);
    if (!line.found) {
        return {};
    }
    const size_t value = SkipBlanks(text, at + 1);
    size_t end = HeaderValueEnd(text, value, line);
    if (end == text.size() && end > value && text[end - 1] == ']' &&
        std::memchr(text.data() + value, '[', end - value) == nullptr) {
        --end;
    }
    return {value, end};
}

// Whether the "," or ";" at `at` starts the next item of a list ("url=http://h:8443,user=bob"):
// a name and "=" follow it.
bool StartsListItem(std::string_view text, size_t at) {
    const size_t end = NameEndAfter(text, at + 1);
    return end > at + 1 && end < text.size() && text[end] == '=';
}

// scheme://user:password@host: the password, as far as the last "@" of the authority, which
// ends where a list's next item starts.
Span UrlUserInfo(std::string_view text, size_t authority) {
    size_t i = authority;
    size_t lastAt = std::string_view::npos;
    for (; i < text.size() && !kAuthorityStops(text[i]); ++i) {
        if (text[i] == '@') {
            lastAt = i;
        } else if ((text[i] == ',' || text[i] == ';') && StartsListItem(text, i)) {
            break;
        }
    }
    if (lastAt == std::string_view::npos) {
        return {};
    }
    const void* colon = std::memchr(text.data() + authority, ':', lastAt - authority);
    if (colon == nullptr) {
        return {};
    }
    return {static_cast<size_t>(static_cast<const char*>(colon) - text.data()) + 1, lastAt};
}

Span AfterColon(std::string_view text, size_t at, EscapeMemo& memo) {
    if (HasAt(text, at + 1, "//")) {
        return UrlUserInfo(text, at + 3);
    }
    if (HasAt(text, at + 1, "\\/\\/")) {  // as JSON may write it
        return UrlUserInfo(text, at + 5);
    }
    const size_t end = SkipBlanksBack(text, at);
    if (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) {
        return JsonMember(text, end - 1, at, memo);  // also a dictionary as Python prints one
    }
    if (end >= 6 && HasAt(text, end - 6, "&quot;")) {
        return EntityJsonMember(text, end - 6, at);
    }
    return HeaderLine(text, at);  // a header name is followed by its colon directly
}

// A qualified XML name from `i`: where its local part starts and where it ends.
Span XmlName(std::string_view text, size_t i) {
    Span name{i, i};
    while (name.end < text.size() && IsNameChar(static_cast<unsigned char>(text[name.end]))) {
        ++name.end;
    }
    if (name.end < text.size() && text[name.end] == ':' && name.end > name.begin) {
        name.begin = name.end + 1;  // the prefix; the local name follows
        name.end = name.begin;
        while (name.end < text.size() && IsNameChar(static_cast<unsigned char>(text[name.end]))) {
            ++name.end;
        }
    }
    return name;
}

bool IsEndTagOf(std::string_view text, size_t open, std::string_view local) {
    if (!HasAt(text, open, "</")) {
        return false;
    }
    const Span name = XmlName(text, open + 2);
    return text.substr(name.begin, name.end - name.begin) == local;
}

// The text of an element left open at the end of the record ("<password>hunter2",
// "Rsp: [<token>abc]"): a single line without quotes up to the end, but for the "]" that
// closes a logged body. Text that starts with a blank is prose naming a placeholder ("Got
// <token> from server") and stays.
Span CutElement(std::string_view text, size_t begin) {
    size_t end = text.size();
    if (end > begin && text[end - 1] == ']') {
        --end;
    }
    if (begin < end && IsBlank(text[begin])) {
        return {};
    }
    for (size_t i = begin; i < end; ++i) {
        if (text[i] == '"' || text[i] == '\'' || text[i] == '\n' || text[i] == '\r') {
            return {};
        }
    }
    return {begin, end};
}

// Past the comment or CDATA section that opens at `open`: where the text goes on, npos when it
// is not closed, 0 when none opens there.
size_t PastMarkup(std::string_view text, size_t open) {
    const bool cdata = HasAt(text, open, "<![CDATA[");
    if (!cdata && !HasAt(text, open, "<!--")) {
        return 0;
    }
    const size_t end = cdata ? text.find("]]>", open + 9) : text.find("-->", open + 4);
    return end == std::string_view::npos ? end : end + 3;
}

// Whether a tag of `qualified` has its name at `at` ("<name", "</name").
bool IsTagOf(std::string_view text, size_t at, std::string_view qualified) {
    const size_t after = at + qualified.size();
    return at <= text.size() && text.compare(at, qualified.size(), qualified) == 0 &&
           (after == text.size() || text[after] == '>' || text[after] == '/' ||
            IsBlank(text[after]) || text[after] == '\n');
}

// The content of an element that holds elements (<session><id>7</id></session>), as a JSON
// object under a secret name is masked whole: up to its own end tag, past elements of its
// name inside it, comments and CDATA sections, or to the end of a record cut off inside it.
// The scan always masks what it covers, and moves past each tag it reads.
Span ElementContent(std::string_view text, std::string_view qualified, size_t begin) {
    size_t depth = 0;
    for (size_t open = text.find('<', begin); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        const size_t past = PastMarkup(text, open);
        if (past == std::string_view::npos) {
            break;
        }
        if (past != 0) {
            open = past - 1;
        } else if (HasAt(text, open, "</") && IsTagOf(text, open + 2, qualified)) {
            if (depth == 0) {
                return {begin, open};
            }
            --depth;
        } else if (IsTagOf(text, open + 1, qualified)) {
            const size_t close = text.find('>', open);
            if (close == std::string_view::npos) {
                break;
            }
            depth += text[close - 1] == '/' ? 0U : 1U;
            open = close;
        }
    }
    return {begin, text.size()};
}

// The value of an element from `begin`, after its opening tag: up to its end tag, comments and
// CDATA sections included; the whole content when it holds elements. Once a comment or CDATA
// section is read the scan ends masked, so it never reads one twice. Text that another tag
// follows, not the element's end tag, or that runs on in quotes or lines ("Bearer
// <token>","code":401) is no element's value and stays.
Span ElementValue(std::string_view text, std::string_view qualified, std::string_view local,
                  size_t begin) {
    bool markup = false;
    bool blank = true;  // nothing but blanks, line breaks and markup so far
    for (size_t i = begin;;) {
        const size_t open = text.find('<', i);
        if (open == std::string_view::npos) {
            return markup ? Span{begin, text.size()} : CutElement(text, begin);
        }
        blank = blank && SkipJsonSpace(text, i) == open;
        const size_t past = PastMarkup(text, open);
        if (past == std::string_view::npos) {
            return {begin, text.size()};
        }
        if (past != 0) {
            markup = true;
            i = past;
            continue;
        }
        if (IsEndTagOf(text, open, local)) {
            return {begin, open};
        }
        if (blank && open + 1 < text.size() &&
            IsNameChar(static_cast<unsigned char>(text[open + 1]))) {
            return ElementContent(text, qualified, begin);
        }
        return markup ? Span{begin, open} : Span{};
    }
}

// <name>value</name>, with or without a namespace prefix and attributes.
Span AfterOpeningTag(std::string_view text, size_t at) {
    const Span name = XmlName(text, at + 1);
    const char after = name.end < text.size() ? text[name.end] : '\0';
    if (name.begin == name.end || (after != '>' && !IsBlank(after) && after != '\n') ||
        !IsSecretName(text.substr(name.begin, name.end - name.begin))) {
        return {};
    }
    const size_t close = text.find_first_of("<>", name.end);
    if (close == std::string_view::npos || text[close] == '<' || text[close - 1] == '/') {
        return {};
    }
    return ElementValue(text, text.substr(at + 1, name.end - at - 1),
                        text.substr(name.begin, name.end - name.begin), close + 1);
}

bool IsEscapedEndTag(std::string_view text, size_t at, std::string_view qualified) {
    return HasAt(text, at, "&lt;/") && text.compare(at + 5, qualified.size(), qualified) == 0 &&
           HasAt(text, at + 5 + qualified.size(), "&gt;");
}

// XML escaped inside XML text, as a fault carries the request it refused:
// &lt;password&gt;hunter2&lt;/password&gt;, an element holding elements whole, or a record cut
// off inside it. The value's scan ends at the next "&", the next place a value can start.
Span AfterAmpersand(std::string_view text, size_t at) {
    if (!HasAt(text, at, "&lt;")) {
        return {};
    }
    const Span name = XmlName(text, at + 4);
    if (name.begin == name.end || !HasAt(text, name.end, "&gt;") ||
        !IsSecretName(text.substr(name.begin, name.end - name.begin))) {
        return {};
    }
    const std::string_view qualified = text.substr(at + 4, name.end - at - 4);
    const size_t begin = name.end + 4;
    const size_t child = SkipJsonSpace(text, begin);
    if (HasAt(text, child, "&lt;") && child + 4 < text.size() &&
        IsNameChar(static_cast<unsigned char>(text[child + 4]))) {
        for (size_t end = text.find("&lt;/", child); end != std::string_view::npos;
             end = text.find("&lt;/", end + 5)) {
            if (IsEscapedEndTag(text, end, qualified)) {
                return {begin, end};
            }
        }
        return {begin, text.size()};
    }
    const size_t next = text.find('&', begin);
    if (next == std::string_view::npos) {
        return CutElement(text, begin);
    }
    return IsEscapedEndTag(text, next, qualified) ? Span{begin, next} : Span{};
}

// A value that is only "true" or "false" carries no secret ("Access-Control-Allow-Credentials:
// true"): it stays.
bool IsTruthValue(std::string_view text, Span value) {
    const std::string_view word = text.substr(value.begin, value.end - value.begin);
    return (word.size() == 4 && IsFoldedAt(word, 0, "true")) ||
           (word.size() == 5 && IsFoldedAt(word, 0, "false"));
}

// Where each character that can introduce a value ("=", ":", "<" or "&") next occurs. memchr
// is vectorised far wider than strcspn, so a memchr each over a body costs less than one strcspn,
// and each character is looked for again only once the scan has passed it.
class ValueStarts {
public:
    explicit ValueStarts(std::string_view text) : m_text(text) {
        for (size_t k = 0; k < kCount; ++k) {
            m_next[k] = Find(k, 0);
        }
    }

    // The first of them at or after `from`; the text's size when there is none.
    size_t Next(size_t from) {
        size_t first = m_text.size();
        for (size_t k = 0; k < kCount; ++k) {
            if (m_next[k] < from) {
                m_next[k] = Find(k, from);
            }
            first = std::min(first, m_next[k]);
        }
        return first;
    }

private:
    static constexpr size_t kCount = 4;
    static constexpr char kChars[kCount] = {'=', ':', '<', '&'};

    size_t Find(size_t k, size_t from) const {
        if (from >= m_text.size()) {
            return m_text.size();
        }
        const void* hit = std::memchr(m_text.data() + from, kChars[k], m_text.size() - from);
        return hit == nullptr ? m_text.size()
                              : static_cast<size_t>(static_cast<const char*>(hit) - m_text.data());
    }

    std::string_view m_text;
    size_t m_next[kCount];
};

}  // namespace

namespace vsmask {

// Only "=", ":", "<" and "&" can introduce a value, so the text is searched for them and each
// is looked at from there; text without any costs next to nothing.
bool MaskSecretsInto(std::string_view text, std::string& masked) {
    ValueStarts starts(text);
    PartMemo parts;
    EscapeMemo escapes;
    size_t copied = 0;  // text before this offset is already in `masked`
    bool any = false;
    masked.clear();
    for (size_t i = starts.Next(0); i < text.size(); i = starts.Next(i)) {
        const char c = text[i];
        const Span value = c == '='   ? AfterEquals(text, i, parts)
                           : c == ':' ? AfterColon(text, i, escapes)
                           : c == '<' ? AfterOpeningTag(text, i)
                                      : AfterAmpersand(text, i);
        if (value.end > value.begin && value.begin >= copied && !IsTruthValue(text, value)) {
            masked.append(text.data() + copied, value.begin - copied);
            masked += "***";
            copied = value.end;
            any = true;
            i = std::max(value.end, i + 1);
        } else {
            ++i;
        }
    }
    if (!any) {
        return false;
    }
    masked.append(text.data() + copied, text.size() - copied);
    return true;
}

void MaskSecrets(std::string& text) {
    std::string masked;
    if (MaskSecretsInto(text, masked)) {
        text = std::move(masked);
    }
}

}  // namespace vsmask
