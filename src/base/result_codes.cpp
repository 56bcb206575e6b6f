/*
 * Maps a result code to its German text through a single switch that keeps no state, so it can be
 * called at any time and gives the same text for the same code.
 */
#include "base/result_codes.h"


namespace korvant {

// Each call builds a new string that the caller owns. The bytes are code page 437, so a UTF-8
// output has to convert them first.
std::string ResultText(TResult code) {
  switch (code) {
    case ErrOk: return "Kein Fehler";
    case ErrPktEnd: return "Unerwartetes Ende des PKTs";
    case ErrNoMem: return "Nicht genug freier Speicher";
    // Byte E1 is the sharp s of code page 437.
    case ErrMsgTooBig: return "Message zu gro\xE1";
    case ErrPktWrite: return "Fehler beim Schreiben des PKTs";
    case ErrFileAccess: return "Fehler beim Zugrif auf Datei";
    case ErrNotPkt: return "Datei ist kein PKT-File";
    case ErrBufferFit: return "Puffer f\x81r File-IO passt nicht";
    case ErrPointMail: return "PointMail, nicht zusammenf\x81hren";
    case ErrRunActive: return "Anderer KORVANT-Lauf aktiv";
    case ErrNoDirectory: return "Verzeichnis nicht gefunden";
    case ErrLogUnusable: return "Log-Datei nicht nutzbar";
    case ErrRunUnfinished: return "Ende des Laufs nicht abgeschlossen";
    case ErrCfgNumber: return "Fehler beim Lesen eines Zahlenwertes";
    case ErrCfgSortBy: return "Falsches Sortierkriterium in CFG-File/CMD-Zeile";
    case ErrCfgKeyword: return "Falsches Schl\x81sselwort in CFG-File/CMD-Zeile";
    case ErrCfgLogLevel: return "Falscher LogLevel in CFG-File";
    case ErrCfgLogCharset: return "Falscher LogCharset in CFG-File/CMD-Zeile";
    case ErrProgramming: return "Programmfehler";
    // The packet stream's own codes, with which the run ends when a file operation fails.
    case -2: return "Datei ohne Namen";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "ff" would join \x94 into one value too big for a char.
    case -3: return "Datei ist bereits ge\x94" "ffnet";
    case -4: return "Fehler beim \x99" "ffnen, Anlegen oder Schlie\xE1" "en einer Datei";
    case -5: return "Datei ist nicht ge\x94" "ffnet";
    case -6: return "Fehler beim Positionieren in einer Datei";
    case -7: return "Fehler beim Lesen einer Datei";
    case -8: return "Fehler beim Schreiben einer Datei";
    case -9: return "Kein Speicher f\x81r den Dateipuffer";
    // TResult is a plain integer, not an enum, so a new code without a case compiles and ends
    // here.
    default: return "Unbekannter Fehler!";
  }
}

}  // namespace korvant
