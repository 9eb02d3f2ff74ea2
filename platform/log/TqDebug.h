/// @file TqDebug.h
/// @brief The agent's debug log (TqDebug) and its sinks, the record a sink receives, the one sink
/// a test installs in place of all (TqDebugSetSink) and the masking every record goes through
/// (TqDebugMaskSecrets).
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

#include "VSPlatformExport.h"

/// Opaque: a null instance selects the process-wide destination described at TqDebug.
class TqDebugFileInstance;

/// One call of TqDebug::Error or TqDebug::DebugLvl, as a sink receives it.
struct VSPLATFORM_EXPORT TqDebugRecord {
    /// Which call made the record.
    enum Kind {
        Error,  ///< TqDebug::Error
        Debug,  ///< TqDebug::DebugLvl
    };
    /// Error for TqDebug::Error, Debug for TqDebug::DebugLvl.
    Kind kind;
    /// The DebugLvl level; -1 for Error records.
    int level;
    /// The caller's function label as given; empty for a null one.
    std::string function;
    /// The message as formatted and masked for the file: no stamp, ids, level tag, label or
    /// line break.
    std::string message;
};

/// A destination a host adds (TqDebug::AddSink) or installs in place of all others
/// (TqDebugSetSink). It is called on the logging thread, once per record it takes, with no lock
/// of the log held. What it throws stays in the log (see TqDebug's "where records go"); a
/// thread's cancellation unwinds on.
using TqDebugSink = std::function<void(const TqDebugRecord&)>;

/// TqDebug: the agent's debug log.
///
/// Contract the library relies on:
///  - TqDebug(nullptr) always succeeds; the owner keeps the object for its whole life.
///  - Error() and DebugLvl() accept a function label (the caller's full signature), a printf
///    format and its arguments at any time in the owner's life, from any thread. They report
///    nothing back and never throw; logging never changes an outcome.
///
/// This stand-in writes one record per call:
/// @verbatim
///     2026-12-08 01:02:03.123456 [pid 1234 tid 1235] ERROR   <function>: <message>
///     2026-12-08 01:02:03.123456 [pid 1234 tid 1235] DEBUG-2 <function>: <message>
/// @endverbatim
/// Error records are written to every sink that is not silent; DebugLvl records only where their
/// level is at or below the sink's. The message is written as formatted (a format may put a body on
/// its own line), and every record ends with a line break.
///
/// Settings, read once per process on first use (with secure_getenv: a set-user-ID or
/// set-group-ID program ignores them and keeps the defaults):
/// @verbatim
///     TQDEBUG_FILE   append records to this file instead of stderr
///     TQDEBUG_LEVEL  threshold for DebugLvl records (default 0)
/// @endverbatim
/// A record that no sink takes costs one comparison: nothing is formatted.
/// TQDEBUG_FILE must name a regular file that neither group nor others may write. A symbolic
/// link (as the last component of the path), a FIFO, a device, a directory, a file group or
/// others may write, or one that cannot be opened is not used: one line on stderr says why, and
/// records go to stderr (nowhere, when the host has silenced standard error). The log opens the
/// file without waiting (a FIFO with no reader does not block) and creates a missing one with mode
/// 0600 (less the umask); for a group to read the log, create the file 0640 beforehand.
///
/// Where records go: the log hands each record to its sinks, each with a level of its own. A
/// sink takes Error records and the DebugLvl records at or below its level; at kSilent it takes
/// nothing. Two sinks are there from the start:
///  - kFileSink, the file TQDEBUG_FILE names, at TQDEBUG_LEVEL's threshold, when it is used;
///  - kStderrSink, standard error, at the threshold when no file is used, else at kSilent.
/// A level a host sets (SetSinkLevel) stays whatever the settings say; a program that shows
/// the log on standard error only when asked sets kStderrSink to kSilent and leaves the file
/// alone. A host adds sinks of its own (AddSink), which receive a TqDebugRecord: the record is
/// formatted and masked once, and every sink gets the same message.
///
/// A sink that fails (the file or standard error not written, a pipe or socket whose reader is
/// gone included, which raises no SIGPIPE; a host's sink that throws) is isolated: the other sinks
/// still get the record, the call that logged returns as usual, and the failing sink keeps
/// receiving records. Its failures are counted (SinkFailures); the first failure of the file or of
/// a host's sink writes one line on standard error, and at a normal exit one more line gives the
/// number of sink failures when it is more than one. A record that cannot be made (no memory to
/// format, mask or copy it for a sink) is dropped, never written unmasked: the first drop in a
/// process writes one line on standard error saying why; later ones are counted, and at a normal
/// exit one more line gives the number dropped when it is more than one. TqDebugSetSink installs
/// one sink in place of all of them (tests and simple hosts): when that one throws, the record is
/// dropped the same way.
///
/// Safe across fork: fork waits for a record being written or the sinks being changed, so a
/// child forked while other threads log can log at once.
///
/// Every record is passed through TqDebugMaskSecrets before it is written or handed to a sink,
/// so no log line carries a password, token or session cookie; records handed over with
/// ErrorMasked or DebugLvlMasked were masked by their caller with the same masker and are not
/// masked again. The library masks every line it writes itself, so a platform that replaces
/// this log keeps no secret of the library's out of it by masking or by not masking.
class VSPLATFORM_EXPORT TqDebug {
public:
    /// A log object writing to `instance`'s destination; null selects the process-wide one.
    /// Always succeeds.
    explicit TqDebug(TqDebugFileInstance* instance);
    /// Ends the object; the destination stays open for the process.
    ~TqDebug();

    TqDebug(const TqDebug&) = delete;
    TqDebug& operator=(const TqDebug&) = delete;

    /// Writes an Error record, whatever the threshold: `function` is the caller's label, then a
    /// printf `format` and its arguments.
    void Error(const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// Writes a record at `level` when the level is at or below TQDEBUG_LEVEL's threshold;
    /// otherwise nothing is formatted.
    void DebugLvl(const char* function, int level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    /// @name Beyond the interface: records masked by their caller
    /// A caller that formats and masks its messages itself (the library does, for every line it
    /// writes) hands them over with these, so that a record is masked once; it finds them at
    /// compile time and does without them on a platform that lacks them.
    /// @{

    /// Whether a DebugLvl record at `level` would be written now (or handed to a sink), so that
    /// a caller formats nothing for a record that goes nowhere.
    bool WouldWrite(int level) const;
    /// An Error record whose message is final: written as given, not formatted or masked again.
    void ErrorMasked(const char* function, const char* message);
    /// A DebugLvl record whose message is final, written as given when `level` passes.
    void DebugLvlMasked(const char* function, int level, const char* message);
    /// @}

    /// @name Beyond the interface: the sinks, process-wide (see "where records go" above)
    /// A program built for any platform finds them at compile time, as members of this class.
    /// @{

    /// Names a sink; 0 names none.
    using SinkId = unsigned;
    /// The file TQDEBUG_FILE names.
    static constexpr SinkId kFileSink = 1;
    /// Standard error.
    static constexpr SinkId kStderrSink = 2;
    /// The level of a sink that takes nothing, not even Error records.
    static constexpr int kSilent = -2;

    /// Adds `sink`, taking Error records and the DebugLvl records at or below `level`; returns
    /// its id, or 0 for an empty function. Throws std::bad_alloc without memory for it.
    static SinkId AddSink(TqDebugSink sink, int level);
    /// Removes a sink added with AddSink, or sets kFileSink or kStderrSink to kSilent; false
    /// when `id` names no sink. A record being handed to it may still reach it.
    static bool RemoveSink(SinkId id);
    /// Sets a sink's level (below kSilent: kSilent); false when `id` names no sink.
    static bool SetSinkLevel(SinkId id, int level);
    /// How often the sink failed (a write that did not go through, a throw); 0 for no sink.
    static unsigned long SinkFailures(SinkId id);
    /// @}

private:
    [[maybe_unused]] TqDebugFileInstance* m_pInstance;  // not owned
};

/// Replaces, in place, the value of everything in `text` that is shaped like a secret with
/// `***`, leaving the rest as it was, the text after a value included:
///  - a JSON member ("name": "value", "name": 123, or a whole object or array: `"name": ***`;
///    also 'name': 'value' and whole objects as scripting languages print dictionaries; a name
///    written with `\u` escapes), also with its value on the line after the colon and in a
///    document logged inside a JSON string at any depth (`{"request":"{\"password\":\"***\"}"}`)
///    or inside an XML attribute (`&quot;password&quot;:&quot;***&quot;`); an XML attribute
///    (name="value" or name='value', also `&quot;`-quoted); an XML element (`<name>value</name>`,
///    any namespace prefix, CDATA sections and comments included; also escaped inside XML text,
///    `&lt;name&gt;***&lt;/name&gt;`; an element holding elements is masked whole up to its own
///    end tag, past elements of its name inside it and end tags inside CDATA); a form or
///    query-string parameter (name=value, up to "&", a blank, a quote or a bracket; also
///    `name = value`; also the last bracket of a nested name, user[password]=value) -- whose name
///    is password, passwd, pwd, passphrase, secret, token, access_token, refresh_token,
///    id_token, api_key, apikey, secret_key, private_key, access_key, client_key, key, session,
///    sessionid, jsessionid, authorization, auth, client_secret, credential, credentials,
///    cookie, jwt, ticket, sig or signature, in any letter case and with "_" or "-" anywhere
///    ("session_id", "API-KEY"), or that ends in one of them after "_", "-" or a change from
///    lower to upper case ("X-Session-Token", "userPassword", "db_pwd", "encryptionKey",
///    "X-Auth"); "tokenizer" and "keyboard" are not secret names;
///  - the value named by a secret name in a name/value pair (`{"name":"password","value":"***"}`,
///    `<property name="password" value="***"/>`, also `key` for `name`) and the value of a
///    form-data part named by one (after the part's header lines, up to the line break before
///    the boundary);
///  - the value of a header line ("Name: value" or "Name : value" where a line starts: at the
///    text's start, after a line break, after the "[" before a logged body, at a JSON string's
///    start or after its escaped `\n`; also after a trace's "> ", "< " or "* ") named
///    Authorization, Proxy-Authorization, Cookie or Set-Cookie, one with a secret name, or any
///    whose name contains token, session, secret or key; the value ends with its line, or with
///    the JSON string or the brackets it is in;
///  - the password of a URL (`scheme://user:***@host`); the authority ends where the next item
///    of a list starts (`url=http://vmhost:8443,user=bob@corp` stays).
/// An element left open at the end of the text (a record cut off inside it) is masked to the
/// end, but for a closing "]", when its text stays on one line without quotes and does not
/// start with a blank: `<password>***`, while `Got <token> from server` is prose and stays.
/// An empty value stays empty, and so does a value that is only `true` or `false` (in any
/// letter case), which carries no secret. The work is linear in the text's length, whatever it
/// holds.
///
/// Not masked yet: a pair whose value comes before its name (`{"value":"x","name":"password"}`),
/// text before a child element inside a secret element, a form-data part logged inside a JSON
/// string, and a value cut off after a leading blank at a record's end. `key` is a secret name
/// everywhere, so the key of a harmless pair is masked too (`{"key":"***","value":"json"}`).
VSPLATFORM_EXPORT void TqDebugMaskSecrets(std::string& text);

/// Installs `sink`, process-wide, in place of every other sink (see TqDebug): it receives every
/// call, unfiltered by any level. An empty function restores the others. Returns the sink
/// installed before this way, or an empty function.
VSPLATFORM_EXPORT TqDebugSink TqDebugSetSink(TqDebugSink sink);
