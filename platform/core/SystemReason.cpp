/*
 * Turns a system error number into German words; a number without a case gives a text with the
 * number and the C library's description. The number comes as an argument and errno is not read
 * here, so a caller must save errno before another call changes it.
 */
#include "SystemReason.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string SystemReason(int error)
{
    switch (error) {
    case EIO: return "Ein-/Ausgabefehler";
    case ENOSPC: return "kein Platz mehr auf dem Datenträger";
#if defined(EDQUOT)
    case EDQUOT: return "Speicherkontingent überschritten";
#endif
    case EACCES: return "Zugriff verweigert";
    case EPERM: return "Vorgang nicht erlaubt";
    case ENOENT: return "Datei oder Ordner nicht vorhanden";
    case EISDIR: return "ist ein Ordner";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case EROFS: return "Dateisystem nur lesbar";
    case ENAMETOOLONG: return "Dateiname zu lang";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case ENOMEM: return "nicht genug Arbeitsspeicher";
    case EFBIG: return "Datei zu groß";
    case EPIPE: return "Empfänger hat die Verbindung geschlossen";
    case EBUSY: return "Gerät oder Datei belegt";
    case EEXIST: return "Datei vorhanden";
    case EINVAL: return "ungültiges Argument";
    case ENODEV:
    case ENXIO: return "Gerät nicht vorhanden";
    case EAGAIN: return "vorübergehend nicht verfügbar";
    case EINTR: return "unterbrochen";
#if defined(ELOOP)
    case ELOOP: return "zu viele symbolische Verweise (Verweisschleife)";
#endif
#if defined(EOPNOTSUPP)
    // On Linux ENOTSUP has the same value, so this case covers it too; a label of its own would
    // not compile there.
    case EOPNOTSUPP: return "vom Dateisystem nicht unterstützt";
#endif
#if defined(ETIMEDOUT)
    case ETIMEDOUT: return "Zeitüberschreitung";
#endif
#if defined(ESTALE)
    case ESTALE: return "veraltete Dateiverknüpfung (Netzlaufwerk)";
#endif
    default: break;
    }
    // strerror() may reuse its buffer, so its text is copied into the result at once. On Linux,
    // ESRCH (3) gives "Systemfehler 3 (No such process)" in the C locale.
    return "Systemfehler " + std::to_string(error) + " (" + std::strerror(error) + ")";
}

} // namespace platform
