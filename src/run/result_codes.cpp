/*
 * Turns a result code into a short German text for messages, with umlauts and sharp s as code page
 * 437 bytes; it keeps no state.
 */
#include "run/result_codes.h"

namespace korvant {

std::string ResultText(TResult code) {
  switch (code) {
    case ErrOk: return "Kein Fehler";
    case ErrPktEnd: return "Unerwartetes Ende des PKTs";
    case ErrNoMem: return "Nicht genug freier Speicher";
    case ErrMsgTooBig: return "Message zu gro\xE1";
    case ErrPktWrite: return "Fehler beim Schreiben des PKTs";
    case ErrFileAccess: return "Fehler beim Zugrif auf Datei";
    case ErrNotPkt: return "Datei ist kein PKT-File";
    // The hex escape ends here because "r" is no hex digit; before a letter from a to f the
    // literal would have to be split.
    case ErrBufferFit: return "Puffer f\x81r File-IO passt nicht";
    case ErrPointMail: return "PointMail, nicht zusammenf\x81hren";
    case ErrRunActive: return "Anderer KORVANT-Lauf aktiv";
    case ErrNoDirectory: return "Verzeichnis nicht gefunden";
    case ErrRunUnfinished: return "Ende des Laufs nicht abgeschlossen";
    // A code without a case still yields a text, never an empty string.
    default: return "Unbekannter Fehler!";
  }
}

}  // namespace korvant
