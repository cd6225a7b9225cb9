#pragma once
// The errors the program reports to the user. Each carries its German
// message, UTF-8 encoded. They leave the running handler and reach the
// application's error box (see Guard.h); the program then goes on.

#include <stdexcept>
#include <string>

namespace platform {

// Kinds of failure. The error box shows one box per kind: a new message of
// a kind whose box is open replaces the text of that box instead of opening
// another one. Messages of kind Other are each a kind of their own, by
// their text.
enum class ErrorKind {
    Other,
    PortLost,   // the device behind a connected port went away
    Write,      // a file write that fell short
    FileCreate, // a picture or capture file that can't be created
    Number,     // a number field that holds no number
    Jpeg,       // a picture the decoder stopped on
    FolderGone, // the picture folder was removed while the link wrote into it
};

class EPlatformError : public std::runtime_error {
public:
    explicit EPlatformError(const std::string &message, ErrorKind kind = ErrorKind::Other, int error = 0)
        : std::runtime_error(message), m_kind(kind), m_error(error)
    {}

    ErrorKind Kind() const { return m_kind; }
    // The system's error number of the failure, as it was when the error
    // was thrown (the reason a catcher words); 0 when none was given.
    int Error() const { return m_error; }

private:
    ErrorKind m_kind;
    int m_error;
};

// A number field that holds no number.
class EConvertError : public EPlatformError {
public:
    explicit EConvertError(const std::string &text)
        : EPlatformError("'" + text + "' ist kein gültiger Integerwert", ErrorKind::Number)
    {}
};

// A picture or capture file that can't be created.
class EFCreateError : public EPlatformError {
public:
    // `error`: the system's error number, the reason.
    explicit EFCreateError(const std::string &fileName, int error = 0)
        : EPlatformError("Datei " + fileName + " kann nicht erstellt werden", ErrorKind::FileCreate, error)
    {}
    // With the reason, where the system's error number does not tell it.
    EFCreateError(const std::string &fileName, const std::string &reason, int error = 0)
        : EPlatformError("Datei " + fileName + " kann nicht erstellt werden: " + reason, ErrorKind::FileCreate, error),
          m_hasReason(true)
    {}

    // The message names the reason itself; otherwise Error() tells it.
    bool HasReason() const { return m_hasReason; }

private:
    bool m_hasReason = false;
};

// A recording that can't be opened.
class EFOpenError : public EPlatformError {
public:
    // `error`: the system's error number, the reason.
    explicit EFOpenError(const std::string &fileName, int error = 0)
        : EPlatformError("Datei " + fileName + " kann nicht geöffnet werden", ErrorKind::Other, error)
    {}
    // With the reason on a line of its own.
    EFOpenError(const std::string &fileName, const std::string &reason)
        : EPlatformError("Datei " + fileName + " kann nicht geöffnet werden.\n" + reason)
    {}
};

// A recording whose reading failed part-way (a disk fault, a file that
// went away); the reason is the system's, in words.
class EFReadError : public EPlatformError {
public:
    EFReadError(const std::string &fileName, const std::string &reason)
        : EPlatformError("Datei " + fileName + " kann nicht gelesen werden: " + reason)
    {}
};

// A file write that falls short.
class EWriteError : public EPlatformError {
public:
    // `error`: the system's error number, the reason.
    explicit EWriteError(int error = 0) : EPlatformError("Stream-Write-Fehler", ErrorKind::Write, error) {}
};

// A recording too large for the text buffer.
class EMemoCapacityError : public EPlatformError {
public:
    EMemoCapacityError() : EPlatformError("Text überschreitet Memo-Kapazität") {}
};

// A message of its own, for faults the platform has no text for
// (a port that does not open, a value out of range).
class EMessage : public EPlatformError {
public:
    explicit EMessage(const std::string &message, ErrorKind kind = ErrorKind::Other) : EPlatformError(message, kind) {}
};

// A message of its own that belongs to a kind of failure.
class EKindMessage : public EMessage {
public:
    EKindMessage(ErrorKind kind, const std::string &message) : EMessage(message, kind) {}
};

} // namespace platform
