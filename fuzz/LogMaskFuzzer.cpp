// The log's masker (TqDebugMaskSecrets) against what a server controls: the bodies it sends.
//
// Two promises, on every input:
//  - The cost grows no faster than the text. The input is masked as it is, and amplified to
//    256 KiB (a piece of it repeated between its head and its tail, the first two bytes
//    choosing the piece), so that a pattern that makes a masker rescan ("_" x N + "d=1") grows
//    long enough for libFuzzer's -timeout to catch: in this build, a masker that rescanned a
//    name at every "_" took 8.6 s on 64 KiB of that input, four times as long for each
//    doubling, so some 140 s at this size; the linear one takes milliseconds. Larger would catch
//    smaller quadratic terms, but costs the generated documents below most of their runs.
//  - A document in each shape the masker reads, with a random secret under a random listed
//    name, nested in JSON strings up to two deep, comes out exactly as written with the secret's
//    value replaced by "***": no four bytes of the secret left, and the text planted before and
//    after it intact. Text that only looks like a secret's comes out as written. Secrets are drawn
//    from punctuation of which neither a name nor the planted text holds four in a row, so that
//    neither can stand in for the other.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "TqDebug.h"

using vsfuzz::Require;

namespace {

constexpr size_t kAmplified = 256U << 10;

void MaskAmplified(const uint8_t* data, size_t size) {
    if (size < 3) {
        return;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t begin = data[0] % rest.size();
    const size_t length = 1 + data[1] % (rest.size() - begin);
    std::string piece = rest.substr(begin, length);
    while (piece.size() < 4096) {
        piece += piece;  // few appends of many bytes: the masking is the work
    }
    std::string text = rest.substr(0, begin);
    text.reserve(kAmplified + piece.size() + rest.size());
    while (text.size() < kAmplified) {
        text += piece;
    }
    text += rest.substr(begin + length);
    TqDebugMaskSecrets(text);
}

const char* const kNames[] = {
    "password",     "passwd",        "pwd",           "passphrase", "secret",      "token",
    "access_token", "refresh_token", "id_token",      "api_key",    "apikey",      "secret_key",
    "private_key",  "access_key",    "client_key",    "x-api-key",  "session",     "sessionid",
    "session-id",   "authorization", "client_secret", "credential", "credentials", "cookie",
    "jsessionid",   "key",           "jwt",           "ticket",     "auth",        "sig",
    "signature",
};

// A listed name as a client may spell it: any of three letter cases, after a prefix that ends
// a word ("db_pwd", "X-Session-Token", "userPassword").
std::string SecretName(FuzzedDataProvider& in) {
    std::string name = in.PickValueInArray(kNames);
    const int letterCase = in.ConsumeIntegralInRange(0, 2);
    for (size_t i = 0; i < name.size(); ++i) {
        const bool upper = letterCase == 1 || (letterCase == 2 && i == 0);
        if (upper && name[i] >= 'a' && name[i] <= 'z') {
            name[i] = static_cast<char>(name[i] - 'a' + 'A');
        }
    }
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 1:
            return "db_" + name;
        case 2:
            return "X-" + name;
        case 3:
            return letterCase == 0 ? name : "user" + name;
        default:
            return name;
    }
}

std::string Secret(FuzzedDataProvider& in) {
    static constexpr char kAlphabet[] = "!$%+^|~:=";
    std::string secret(in.ConsumeIntegralInRange<size_t>(4, 32), '0');
    for (char& c : secret) {
        c = kAlphabet[in.ConsumeIntegralInRange<size_t>(0, sizeof kAlphabet - 2)];
    }
    return secret;
}

struct Document {
    std::string before;
    std::string value;  // what must become "***"
    std::string after;
};

Document Shape(int shape, const std::string& n, const std::string& s) {
    switch (shape) {
        case 0:
            return {R"({"user":"bob",")" + n + R"(":")", s, R"(","keep":1})"};
        case 1:
            return {R"({"keep":[1],")" + n + R"(":)", R"({"id":")" + s + R"(","k":["]}"]})",
                    R"(,"tail":"end"})"};
        case 2:
            return {R"({")" + n + R"(": )", R"([")" + s + R"(", 2])", R"(, "tail":"end"})"};
        case 3:
            return {"{\"" + n + "\":\n    \"", s, "\",\n  \"tail\": \"end\"\n}"};
        case 4:
            return {"<login user=\"bob\" " + n + "=\"", s, "\" keep=\"1\"/>"};
        case 5:
            return {"<a keep='1' " + n + "='", s, "'><b>end</b></a>"};
        case 6:
            return {"<r><ns:" + n + ">", s, "</ns:" + n + "><tail>end</tail></r>"};
        case 7:
            return {"<" + n + " a=\"1\">", "\n  <![CDATA[" + s + "]]>\n", "</" + n + "><tail/>"};
        case 8:
            return {"user=bob&" + n + "=", s, "&keep=1"};
        case 9:
            return {"user[name]=bob&user[" + n + "]=", s, "&keep=1"};
        case 10:
            return {"GET [https://vmhost/api?page=2&" + n + "=", s, "&keep=1]"};
        case 11:
            return {"GET [https://bob:", s, "@vmhost:8443/api?keep=1]"};
        case 12:
            return {"Accept: */*\r\n" + n + ": ", "Bearer " + s, "\r\nKeep: end"};
        case 13:
            return {"  Rsp: [" + n + ": ", "Basic " + s, "]"};
        case 15:
            return {"<r><" + n + ">", "\n  <id>" + s + "</id><k/>\n", "</" + n + "><tail/></r>"};
        case 16:
            return {R"([{"name":")" + n + R"(","value":")", s, R"("},{"name":"keep"}])"};
        case 17:
            return {"<property name=\"" + n + "\" value=\"", s, "\"/><keep/>"};
        case 18:
            return {"user = bob, " + n + " = ", s, " keep=1"};
        case 19:
            return {n + " : ", s, "\nKeep: end"};
        case 20:
            return {"&lt;r&gt;&lt;" + n + "&gt;", s, "&lt;/" + n + "&gt;&lt;keep/&gt;"};
        case 21:
            return {"<a d=\"{&quot;" + n + "&quot;:&quot;", s, "&quot;,&quot;k&quot;:1}\"/>"};
        case 22:
            return {"<" + n + ">", s.substr(0, 2) + "<!-- c -->" + s.substr(2) + "<!-- d -->",
                    "</" + n + "><keep/>"};
        case 23:
            return {"<r><" + n + ">", "<" + n + ">a</" + n + ">" + s, "</" + n + "><keep/></r>"};
        case 24:
            return {"<" + n + ">", "<!-- c --><id>" + s + "</id>", "</" + n + "><keep/>"};
        case 25:
            return {"<" + n + ">", "<id><![CDATA[</" + n + ">]]>" + s + "</id>", "</" + n + ">"};
        case 26:
            return {"{'" + n + "': ", "{'a': '}', 'b': ['" + s + "]']}", ", 'keep': 1}"};
        case 27:
            return {"* Added cookie " + n + "=\"", s, "\" for domain vmhost, path /"};
        case 28:
            return {"{\"" + n + "\":\"", "-----BEGIN PRIVATE KEY-----\\n" + s + "\\n-----END",
                    "\"}"};
        case 29:
            return {"&lt;login " + n + "=&quot;", s, "&quot;/&gt;&lt;keep/&gt;"};
        case 30: {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(n[0]);
            const std::string escaped = std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
            return {"{\"" + escaped + n.substr(1) + "\":\"", s, "\",\"keep\":1}"};
        }
        case 31:  // a form-data part: raw line breaks only, not nested
            return {"--b\r\nContent-Disposition: form-data; name=\"" + n +
                        "\"\r\nContent-Type: text/plain\r\n\r\n",
                    s, "\r\n--b--\r\n"};
        default:
            return {"> GET /x\n> " + n + ": ", s, "\n> Keep: end"};
    }
}

// The document logged as a JSON string inside another JSON document.
std::string Nest(const std::string& text, bool first) {
    std::string out = first ? R"({"log":")" : R"({"request":")";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out + R"(","code":401})";
}

// Text that only looks like a secret's: it must come out as written.
std::string Benign(int shape, const std::string& n) {
    switch (shape) {
        case 0:
            return "Got <" + n + "> from server and retried 3 times";
        case 1:
            return "url=http://vmhost:8443,user=bob@corp";
        default:
            return "Access-Control-Allow-Credentials: true\n" + n + ": false";
    }
}

void CheckGeneratedDocument(FuzzedDataProvider& in) {
    const std::string name = SecretName(in);
    const std::string secret = Secret(in);
    const int shape = in.ConsumeIntegralInRange(0, 34);
    const Document doc =
        shape > 31 ? Document{Benign(shape - 32, name), "", ""} : Shape(shape, name, secret);
    std::string text = doc.before + doc.value + doc.after;
    std::string expected = shape > 31 ? text : doc.before + "***" + doc.after;
    for (int depth = shape == 31 ? 0 : in.ConsumeIntegralInRange(0, 2); depth > 0; --depth) {
        text = Nest(text, depth == 1);
        expected = Nest(expected, depth == 1);
    }
    TqDebugMaskSecrets(text);
    for (size_t i = 0; i + 4 <= secret.size(); ++i) {
        Require(text.find(secret.substr(i, 4)) == std::string::npos,
                "no four bytes of the secret are left");
    }
    Require(text == expected, "only the value is masked: the text around it stays");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    TqDebugMaskSecrets(text);
    MaskAmplified(data, size);
    FuzzedDataProvider in(data, size);
    CheckGeneratedDocument(in);
    return 0;
}
