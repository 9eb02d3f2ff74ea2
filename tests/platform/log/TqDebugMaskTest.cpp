// The masker: the names it hides and the shapes it finds them in. The log's own tests check
// that every destination receives masked records; these check what masked means.
#include "TqDebug.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"

// Through the sink, as a client's log reader meets a record: what looks like a secret is
// masked, and the rest of the line stays as it was.
TEST(TqDebugMask, SecretsAreMaskedAndTheRestOfTheLineStays) {
    const std::vector<std::pair<std::string, std::string>> lines = {
        // JSON members, any case, with prefixes and suffixes
        {R"({"user":"admin","password":"p@ss\"w"})", R"({"user":"admin","password":"***"})"},
        {R"({"Access_Token": "abc", "expires": 30})", R"({"Access_Token": "***", "expires": 30})"},
        {R"({"userPassword":"x","sessionId":42,"API-KEY":"k"})",
         R"({"userPassword":"***","sessionId":***,"API-KEY":"***"})"},
        {R"({"tokenizer":"a","keyboard":"b","token_count":3})",
         R"({"tokenizer":"a","keyboard":"b","token_count":3})"},
        // XML attributes and elements
        {R"(<login user="admin" password="wrongpass"/>)",
         R"(<login user="admin" password="***"/>)"},
        {"<a CLIENT_SECRET='s'><ns:refresh_token>r</ns:refresh_token><id>7</id></a>",
         "<a CLIENT_SECRET='***'><ns:refresh_token>***</ns:refresh_token><id>7</id></a>"},
        // form bodies and query strings
        {"user=admin&passwd=hunter2&keep=1", "user=admin&passwd=***&keep=1"},
        {"Computed URL [https://h/api?apikey=k1&db_pwd=p2]",
         "Computed URL [https://h/api?apikey=***&db_pwd=***]"},
        // header lines, also in a trace
        {"Authorization: Bearer eyJ0", "Authorization: ***"},
        {"> Cookie: sid=1; theme=dark\r\n< Set-Cookie: sid=2\nX-Session-Token: t",
         "> Cookie: ***\r\n< Set-Cookie: ***\nX-Session-Token: ***"},
        {"X-Api-Key: k\nProxy-Authorization: Basic q\nContent-Type: text/xml\nAccept: */*",
         "X-Api-Key: ***\nProxy-Authorization: ***\nContent-Type: text/xml\nAccept: */*"},
        // credentials in a URL; a header line opening a logged body or inside a JSON string
        {"GET [https://bob:p@ss:w@vmhost:8443/api?x=1]",
         "GET [https://bob:***@vmhost:8443/api?x=1]"},
        {"  Rsp: [Authorization: Bearer hunter2]", "  Rsp: [Authorization: ***]"},
        {"  Rsp: [<password>hunter2]", "  Rsp: [<password>***]"},  // a body cut off
        {R"({"log":"\"Cookie: a=1\" > X: y\r\n> Authorization: Basic Zm9v\r\n","n":1})",
         R"({"log":"\"Cookie: ***\" > X: y\r\n> Authorization: ***\r\n","n":1})"},
        // nothing to hide, and nothing cut after a value
        {"Error: [HTTP error 401] [401]. POST [http://h/session]",
         "Error: [HTTP error 401] [401]. POST [http://h/session]"},
        {"password= token", "password= token"},
        {R"({"error":"send Authorization: Bearer <token>","code":401})",
         R"({"error":"send Authorization: Bearer <token>","code":401})"},
        {R"({"hint":"Bearer <token>","code":401,"x":"<b>1</b>"})",
         R"({"hint":"Bearer <token>","code":401,"x":"<b>1</b>"})"},
        {"Got <token> from server and retried 3 times",
         "Got <token> from server and retried 3 times"},
        {"url=http://vmhost:8443,user=bob@corp", "url=http://vmhost:8443,user=bob@corp"},
        {"Access-Control-Allow-Credentials: true\nX-Api-Key: FALSE\nX-Auth: trueish",
         "Access-Control-Allow-Credentials: true\nX-Api-Key: FALSE\nX-Auth: ***"},
        // escaped names, escaped documents, a cookie trace, a key in PEM
        {R"({"pass\u0077ord":"x","r":"{\"\\u0074oken\":\"y\"}","\u0050WD":"z"})",
         R"({"pass\u0077ord":"***","r":"{\"\\u0074oken\":\"***\"}","\u0050WD":"***"})"},
        {"&lt;login password=&quot;p&quot;/&gt;", "&lt;login password=&quot;***&quot;/&gt;"},
        {"* Added cookie JSESSIONID=\"a1\" for domain vmhost",
         "* Added cookie JSESSIONID=\"***\" for domain vmhost"},
        {R"({"key":"-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n","b":2})",
         R"({"key":"***","b":2})"},
    };
    LogCapture capture;
    TqDebug log(nullptr);
    for (const auto& [line, masked] : lines) {
        log.Error("f()", "%s", line.c_str());
        EXPECT_EQ(capture.Records().back().message, masked);
    }
}

// Every documented name in every shape a body or header carries it in, at any escaping depth.
TEST(TqDebugMask, EveryListedNameIsMaskedInEveryShape) {
    const std::string names[] = {
        "password",     "passwd",        "pwd",           "passphrase",  "secret",  "token",
        "access_token", "refresh_token", "id_token",      "api_key",     "apikey",  "x-api-key",
        "secret_key",   "private_key",   "access_key",    "client_key",  "session", "sessionid",
        "Session-Id",   "authorization", "client_secret", "credentials", "Cookie",  "userPassword",
        "key",          "encryptionKey", "licenseKey",    "jwt",         "ticket",  "X-Auth",
        "sig",          "signature",     "JSESSIONID"};
    // N stands for the name; each value is hunter2, and what follows it must stay.
    const std::pair<std::string, std::string> shapes[] = {
        {R"({"a":1,"N":"hunter2","b":2})", R"({"a":1,"N":"***","b":2})"},
        {R"({"N":{"id":"hunter2","k":["}"]},"b":[2]})", R"({"N":***,"b":[2]})"},
        {R"({"N": ["hunter2", 1], "b":2})", R"({"N": ***, "b":2})"},
        {"{'a': 1, 'N': 'hunter2', 'b': 2}", "{'a': 1, 'N': '***', 'b': 2}"},
        {"{\"N\":\n    \"hunter2\",\n\"b\":2}", "{\"N\":\n    \"***\",\n\"b\":2}"},
        {R"({"req":"{\"N\":\"hunter2\",\"b\":2}","c":3})",
         R"({"req":"{\"N\":\"***\",\"b\":2}","c":3})"},
        {R"({"r":"{\"q\":\"{\\\"N\\\":\\\"hunter2\\\"}\"}"})",
         R"({"r":"{\"q\":\"{\\\"N\\\":\\\"***\\\"}\"}"})"},
        {R"({"req":"{\"N\":{\"id\":\"hunter2\"},\"b\":2}"})", R"({"req":"{\"N\":***,\"b\":2}"})"},
        {R"(<r N="hunter2" b="2"/>)", R"(<r N="***" b="2"/>)"},
        {"<r N='hunter2'/><b>2</b>", "<r N='***'/><b>2</b>"},
        {"<ns:N>hunter2</ns:N><b>2</b>", "<ns:N>***</ns:N><b>2</b>"},
        {"<ns:N>\n  <id>hunter2</id><k/>\n</ns:N><b>2</b>", "<ns:N>***</ns:N><b>2</b>"},
        {"  Rsp: [<N><id>hunter2", "  Rsp: [<N>***"},
        {R"({"req":"<N>\n  <id>hunter2</id>\n</N>","b":2})", R"({"req":"<N>***</N>","b":2})"},
        {"<N a=\"1\">\n  <![CDATA[hunter2]]>\n</N><b>2</b>", "<N a=\"1\">***</N><b>2</b>"},
        {"a=1&N=hunter2&b=2", "a=1&N=***&b=2"},
        {"user[N]=hunter2&b=2", "user[N]=***&b=2"},
        {"user%5BN%5D=hunter2&b=2", "user%5BN%5D=***&b=2"},
        {"GET [https://h/api?N=hunter2&b=2]", "GET [https://h/api?N=***&b=2]"},
        {"N: Bearer hunter2\r\nAccept: */*", "N: ***\r\nAccept: */*"},
        {"  Rsp: [N: Bearer hunter2]", "  Rsp: [N: ***]"},
        {R"({"trace":"> GET /\n> N: hunter2\n> Accept: x","b":2})",
         R"({"trace":"> GET /\n> N: ***\n> Accept: x","b":2})"},
        {"--b\r\nContent-Disposition: form-data; name=\"N\"\r\nContent-Type: text/plain\r\n\r\n"
         "hunter2\r\n--b--",
         "--b\r\nContent-Disposition: form-data; name=\"N\"\r\nContent-Type: text/plain\r\n\r\n"
         "***\r\n--b--"},
        {R"([{"name":"N","value":"hunter2"},{"name":"b"}])",
         R"([{"name":"N","value":"***"},{"name":"b"}])"},
        {R"(<property name="N" value="hunter2"/><b/>)", R"(<property name="N" value="***"/><b/>)"},
        {"N = hunter2 b=2", "N = *** b=2"},
        {"N : hunter2\nb: 2", "N : ***\nb: 2"},
        {"&lt;N&gt;hunter2&lt;/N&gt;&lt;b&gt;2&lt;/b&gt;",
         "&lt;N&gt;***&lt;/N&gt;&lt;b&gt;2&lt;/b&gt;"},
        {"<a d=\"{&quot;N&quot;:&quot;hunter2&quot;,&quot;b&quot;:2}\"/>",
         "<a d=\"{&quot;N&quot;:&quot;***&quot;,&quot;b&quot;:2}\"/>"},
        {"<N>hun<!-- c -->ter2</N><b>2</b>", "<N>***</N><b>2</b>"},
        {"<N>hunter2<!-- c --></N><b>2</b>", "<N>***</N><b>2</b>"},
        {"<N><N>a</N>hunter2</N><b>2</b>", "<N>***</N><b>2</b>"},
        {"<N><!-- c --><id>hunter2</id></N><b>2</b>", "<N>***</N><b>2</b>"},
        {"<N><id><![CDATA[</N>]]>hunter2</id></N><b>2</b>", "<N>***</N><b>2</b>"},
        {"{'N': {'a': '}', 'b': 'hunter2'}, 'c': 1}", "{'N': ***, 'c': 1}"},
        {"{'N': ['a]', 'hunter2'], 'c': 1}", "{'N': ***, 'c': 1}"},
        {"* Added cookie N=\"hunter2\" for domain h", "* Added cookie N=\"***\" for domain h"},
    };
    for (const std::string& name : names) {
        for (auto [text, masked] : shapes) {
            for (std::string* s : {&text, &masked}) {
                for (size_t at = s->find('N'); at != std::string::npos; at = s->find('N', at)) {
                    s->replace(at, 1, name);
                    at += name.size();
                }
            }
            TqDebugMaskSecrets(text);
            EXPECT_EQ(text, masked) << name;
        }
    }
}
