// The masking of secrets in log records.
//
// Design: one pass over the text, stopping only where a value can begin ("=", ":" or "<") and
// looking back at the name in front of it. The record is whatever a server sent, so the cost
// must stay linear in its length whatever it holds:
//  - a look-back covers only bytes that cannot introduce a value (blanks, quotes, backslashes,
//    name characters, brackets), so it never reaches past the stop before it, and each byte is
//    looked back at by one stop only;
//  - a forward scan that finds no value ends at the next stop ("<" for a tag and its content),
//    at the "/" that every "//" of the next URL holds (a URL's authority), or, once a record,
//    at its end (the text after its last tag); one that finds a value is masked and skipped;
//  - a name is judged on its last kNameWindow characters, in one fold and one comparison per
//    listed name, however many "_" or "-" it holds.
// Structure is read where the text has it: JSON strings at any depth of escaping (a document
// logged inside a JSON string, and that inside another), whole objects and arrays, XML
// elements with CDATA, bracketed form names, a URL's user-info, header lines inside a body or
// inside a JSON string. A value ends where its structure ends, so the text after it stays.
#include <algorithm>
#include <cstdint>
#include <cstring>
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
    "credential",  "credentials",  "cookie",
};

// Longer names are judged on their last characters: every listed name fits many times over,
// and a name that long with a secret name at its end is still masked (the window's first
// character counts as the start of a word).
constexpr size_t kNameWindow = 64;

constexpr bool ListIsFolded() {
    for (const std::string_view name : kSecretNames) {
        if (name.size() < 2 || name.size() > kNameWindow) {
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
static_assert(ListIsFolded(), "listed names are 2 or more lower-case letters, within the window");

// The last two letters of the listed names, as a set of pairs: most words are turned away on
// their own last two letters, without folding them.
struct LetterPairs {
    uint32_t following[26] = {};  // following[last] holds a bit for each letter before it
};

constexpr LetterPairs EndingPairs() {
    LetterPairs pairs;
    for (const std::string_view name : kSecretNames) {
        const auto last = static_cast<size_t>(name[name.size() - 1] - 'a');
        pairs.following[last] |= 1U << static_cast<unsigned>(name[name.size() - 2] - 'a');
    }
    return pairs;
}
constexpr LetterPairs kEndingPairs = EndingPairs();

// The folded letter before `end` in `name`, past separators; moves `end` onto it.
char FoldedBefore(std::string_view name, size_t& end) {
    while (end > 0 && IsSeparator(name[end - 1])) {
        --end;
    }
    return end == 0 ? '\0' : Lower(name[--end]);
}

// Whether the name that ends at `end` could be secret, by its last two letters alone: most
// names are turned away here, before their start is looked for.
bool MayBeSecretName(std::string_view name, size_t end) {
    const char last = FoldedBefore(name, end);
    const char before = FoldedBefore(name, end);
    return IsLower(last) && IsLower(before) &&
           (kEndingPairs.following[last - 'a'] & (1U << static_cast<unsigned>(before - 'a'))) != 0;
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
    for (const std::string_view listed : kSecretNames) {
        const size_t size = listed.size();
        if (size <= n && listed.back() == last && wordStart[n - size] &&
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
// end of the string that holds it, or of the text, when it is not closed.
size_t EndOfNested(std::string_view text, size_t open, size_t level) {
    size_t depth = 0;
    for (size_t i = open; i < text.size();) {
        const size_t run = RunAfter(text, i);
        const size_t at = i + run;
        if (at == text.size()) {
            break;
        }
        const char c = text[at];
        if (c == '"') {
            if (run < level) {
                return i;
            }
            if (ClosesString(run, level)) {
                i = EndOfString(text, at + 1, '"', level, true).after;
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

// name="value", name='value' or name=value: an attribute, a form or query parameter.
Span AfterEquals(std::string_view text, size_t at) {
    if (!IsSecretName(ParameterName(text, SkipBlanksBack(text, at)))) {
        return {};
    }
    const size_t value = SkipBlanks(text, at + 1);
    const size_t run = RunAfter(text, value);
    const size_t quote = value + run;
    if (quote < text.size() && (text[quote] == '"' || text[quote] == '\'')) {
        return {quote + 1, EndOfString(text, quote + 1, text[quote], run, false).text};
    }
    return {at + 1, BareEnd(text, at + 1)};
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

// "name": value in JSON, at any depth of escaping; a whole object or array is the value.
// 'name': 'value' too, as scripting languages print their dictionaries.
Span JsonMember(std::string_view text, size_t nameQuote, size_t at) {
    const size_t level = RunBefore(text, nameQuote);
    const size_t end = nameQuote - level;
    if (!MayBeSecretName(text, end)) {
        return {};
    }
    const size_t start = NameStart(text, end);
    if (start == end || start == 0 || text[start - 1] != text[nameQuote] ||
        !IsSecretName(text.substr(start, end - start))) {
        return {};
    }
    const size_t value = SkipJsonSpace(text, at + 1);
    const size_t run = RunAfter(text, value);
    const size_t quote = value + run;
    if (quote < text.size() && (text[quote] == '"' || text[quote] == '\'')) {
        return {quote + 1, EndOfString(text, quote + 1, text[quote], run, true).text};
    }
    if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
        return {value, EndOfNested(text, value, level)};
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

// "Name: value", a header line.
Span HeaderLine(std::string_view text, size_t at) {
    size_t start = NameStart(text, at);
    if (start > 0 && start < at && text[start - 1] == '\\' &&
        (text[start] == 'n' || text[start] == 'r')) {
        ++start;  // the letter of an escaped line break ("\nCookie: ...")
    }
    if (start == at || !IsSecretHeader(text.substr(start, at - start))) {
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

// scheme://user:password@host: the password, as far as the last "@" of the authority.
Span UrlUserInfo(std::string_view text, size_t authority) {
    size_t i = authority;
    size_t lastAt = std::string_view::npos;
    for (; i < text.size() && !kAuthorityStops(text[i]); ++i) {
        if (text[i] == '@') {
            lastAt = i;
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

// The characters at `at`, without a call: a colon is looked at for "//" after it every time.
bool HasAt(std::string_view text, size_t at, std::string_view chars) {
    if (text.size() - at < chars.size()) {
        return false;
    }
    for (size_t k = 0; k < chars.size(); ++k) {
        if (text[at + k] != chars[k]) {
            return false;
        }
    }
    return true;
}

Span AfterColon(std::string_view text, size_t at) {
    if (HasAt(text, at + 1, "//")) {
        return UrlUserInfo(text, at + 3);
    }
    if (HasAt(text, at + 1, "\\/\\/")) {  // as JSON may write it
        return UrlUserInfo(text, at + 5);
    }
    const size_t end = SkipBlanksBack(text, at);
    if (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) {
        return JsonMember(text, end - 1, at);  // also a dictionary as Python prints one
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

// The text of an element cut off with the record ("<password>hunter2", "Rsp: [<token>abc]"):
// a single line without quotes up to the end, but for the "]" that closes a logged body.
Span CutElement(std::string_view text, size_t begin) {
    size_t end = text.size();
    if (end > begin && text[end - 1] == ']') {
        --end;
    }
    for (size_t i = begin; i < end; ++i) {
        if (text[i] == '"' || text[i] == '\'' || text[i] == '\n' || text[i] == '\r') {
            return {};
        }
    }
    return {begin, end};
}

// The content of an element that holds elements (<session><id>7</id></session>), as a JSON
// object under a secret name is masked whole: up to the first end tag of its own qualified
// name, or to the end of a record cut off inside it. Each "</" is compared once, over name
// characters only, so the search costs no more than the text it covers.
Span ElementContent(std::string_view text, std::string_view qualified, size_t begin) {
    for (size_t end = text.find("</", begin); end != std::string_view::npos;
         end = text.find("</", end + 2)) {
        const size_t after = end + 2 + qualified.size();
        if (text.compare(end + 2, qualified.size(), qualified) == 0 &&
            (after == text.size() || text[after] == '>' || IsBlank(text[after]) ||
             text[after] == '\n')) {
            return {begin, end};
        }
    }
    return {begin, text.size()};
}

// Past blanks and line breaks, escaped ones too when the document is logged inside a JSON
// string: a child element starts there.
bool StartsChildElement(std::string_view text, size_t i) {
    i = SkipJsonSpace(text, i);
    return i + 1 < text.size() && text[i] == '<' &&
           IsNameChar(static_cast<unsigned char>(text[i + 1]));
}

// <name>value</name>, with or without a namespace prefix and attributes; CDATA sections are
// part of the value. Text that another tag follows, not the element's end tag, or that runs
// on in quotes or lines ("Bearer <token>","code":401) is no element's value and stays.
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
    if (StartsChildElement(text, close + 1)) {
        return ElementContent(text, text.substr(at + 1, name.end - at - 1), close + 1);
    }
    const std::string_view local = text.substr(name.begin, name.end - name.begin);
    bool cdata = false;
    for (size_t i = close + 1;;) {
        const size_t open = text.find('<', i);
        if (open == std::string_view::npos) {
            return cdata ? Span{close + 1, text.size()} : CutElement(text, close + 1);
        }
        if (HasAt(text, open, "<![CDATA[")) {
            const size_t cdataEnd = text.find("]]>", open + 9);
            if (cdataEnd == std::string_view::npos) {
                return {close + 1, text.size()};
            }
            cdata = true;
            i = cdataEnd + 3;
            continue;
        }
        return cdata || IsEndTagOf(text, open, local) ? Span{close + 1, open} : Span{};
    }
}

// Where each character that can introduce a value ("=", ":" or "<") next occurs. memchr is
// vectorised far wider than strcspn, so three memchr over a body cost a third of one strcspn,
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
    static constexpr size_t kCount = 3;
    static constexpr char kChars[kCount] = {'=', ':', '<'};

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

// Only "=", ":" and "<" can introduce a value, so the text is searched for them and each is
// looked at from there; text without any costs next to nothing.
bool MaskSecretsInto(std::string_view text, std::string& masked) {
    ValueStarts starts(text);
    size_t copied = 0;  // text before this offset is already in `masked`
    bool any = false;
    masked.clear();
    for (size_t i = starts.Next(0); i < text.size(); i = starts.Next(i)) {
        const char c = text[i];
        const Span value = c == '='   ? AfterEquals(text, i)
                           : c == ':' ? AfterColon(text, i)
                                      : AfterOpeningTag(text, i);
        if (value.end > value.begin && value.begin >= copied) {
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
