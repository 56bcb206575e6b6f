/*
 * Answers requests for information from the command line. FindInfoRequest decides from the raw
 * arguments what is wanted, and ShowHelp prints the version line and then a constant table of
 * German text. One entry of that table is a mark, replaced while printing by a line that
 * SystemConfigLine builds from the directory the system names. All other ranges, defaults and exit
 * statuses in the table are plain literals, so a change to one of them elsewhere has to be
 * repeated here by hand.
 */
#include "run/help_text.h"

#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/platform.h"
#include "run/main_sequence.h"

namespace korvant {
namespace {

// Stands in the table for a line that is known only at run time, which a constexpr array cannot
// hold. It has to be an entry of its own, since ShowHelp compares whole lines; inside a longer
// text it would be printed as a control character. No real help line may consist of just this
// byte.
constexpr std::string_view SystemConfigMark = "\x01";

// Step 3 of the configuration search, naming the place this system uses.
std::string SystemConfigLine() {
  const std::string dir = SystemConfigDir();
  // Like the other results, this ends with a comma, because step 4 continues the sentence in the
  // table.
  if (dir.empty()) return "  3. sonst keine: das System nennt kein Verzeichnis daf\x81r,";
  // The step number is fixed here, so it must be changed along with the neighbouring table lines
  // if a step is added or removed. Directory and file name are joined as they are, so the
  // directory must bring its closing separator.
  std::string line = "  3. sonst " + dir + DefaultConfigName;
  const std::string_view anyCase = " (der Name in beliebiger Schreibweise),";
  // The remark about upper and lower case is added only if the line stays within 79 columns. It is
  // 39 characters long, so the line may have up to 40 before it: "  3. sonst
  // /etc/korvant/KORVANT.CFG" has 35, which makes 74, and the remark fits. A longer path gets just
  // the comma and is never cut, so a very long one can still pass 79 columns.
  return line.size() + anyCase.size() <= 79 ? line + std::string(anyCase) : line + ",";
}

// Code page 437 text, at most 79 columns, so that it reads right on an 80-column console after
// the conversion to UTF-8. The first line is the version line, printed by ShowHelp.
constexpr std::string_view HelpLines[] = {
    "Sortiert die FidoNet-Pakete (*.PKT) eines Inbound-Verzeichnisses: fasst die",
    "Nachrichten gleicher Absender- und Zieladressen zusammen, sortiert sie nach",
    "Echo und Datum/Betreff und schreibt sie als neue Pakete in den Outbound.",
    "",
    "Aufruf:  korvant [/Cdatei] [Schalter ...]",
    "         korvant --help | -h | -? | /?  diese \x9A" "bersicht",
    "         korvant --version              nur die Versionszeile",
    "         korvant --check | /K [/Cdatei] [Schalter ...]",
    "                  zeigt Einstellungen mit Herkunft, die Pakete, die ein Lauf",
    "                  n\x84hme (nach Gruppen) oder liegen lie\xE1" "e, und \x84ndert nichts:",
    "                  kein Log, keine Sperre, keine Datei; Status 0, wenn ein",
    "                  Lauf starten w\x81rde",
    "",
    "Ein Schalter beginnt mit \"/\" oder \"-\" (\"-PC200\" ist \"/PC200\"); sein Wert",
    "folgt ohne Leerzeichen direkt auf die Buchstaben (\"/Cdatei\", nie \"/C datei\").",
    "Jedes Schl\x81sselwort der Konfigurationsdatei kann auch als Argument stehen",
    "(LOGLEVEL=3), jeder Schalter auch in der Datei; Argumente \x81" "berschreiben",
    "die Datei. Gro\xE1- und Kleinschreibung ist bei Schaltern und Schl\x81sselw\x94rtern",
    "gleich, bei Datei- und Verzeichnisnamen nicht. Ein Wort, das weder Schalter",
    "noch Schl\x81sselwort ist, wird angezeigt und ist Fehler -9004.",
    "",
    "Schalter   Schl\x81sselwort        Bedeutung; Bereich (Vorgabe)",
    "/MCn       MAXMESSAGECOUNT=n    Nachrichten je Stapel im Speicher;",
    "                                0..2147483647, 0 = unbegrenzt (0)",
    "/MSn       MAXMESSAGESIZE=n     KB je Stapel im Speicher;",
    "                                0..2147483647, 0 = unbegrenzt (0)",
    "/PCn       MAXOUTPKTCOUNT=n     Nachrichten je neuem Paket;",
    "                                0..2147483647, 0 = unbegrenzt (1000)",
    "/PSn       MAXOUTPKTSIZE=n      KB je neuem Paket;",
    "                                0..2147483647, 0 = unbegrenzt (0)",
    "/SSn       SPLITSIZE=n          Nachrichten ab n Bytes in Teile zerlegen;",
    "                                0..64000, 0 = nie (0)",
    "/MLn       MEMORYLIMIT=n        Speicher f\x81r Nachrichten und Puffer in KB;",
    "                                0 oder 145..2147483647, 0 = frei laut",
    "                                System (0)",
    "/Sx        SORTMESSAGESBY=x     Reihenfolge in einem Echo: TIME, SUBJECT,",
    "                                TIMESUB, SUBTIME oder NOSORT (SUBTIME)",
    "/R         IGNORERE             \"Re:\" beim Vergleich der Betreffs",
    "                                \x81" "bergehen (an)",
    "/D         DELETEOLDPKTS        alte Pakete l\x94schen statt sie in .PK$",
    "                                umzubenennen (aus)",
    "           POINTMAIL            auch PointMail-Pakete einbeziehen (aus)",
    "/Idir      INBOUND=dir          Verzeichnis der *.PKT-Dateien (aktuelles)",
    "/Odir      OUTBOUND=dir         Verzeichnis der neuen Pakete (aktuelles)",
    "/Ldatei    LOGFILENAME=datei    Logdatei (KORVANT.LOG)",
    "           LOGLEVEL=n           Umfang des Logs; 0..9 (1)",
    "           LOGCHARSET=x         Zeichensatz des Logs: CP437 mit CR LF",
    "                                oder UTF-8 mit LF (CP437)",
    "/Cdatei                         diese Konfigurationsdatei lesen",
    "",
    "Zahlen dezimal oder hexadezimal mit \"$\" (/PC$1F4 ist 500). /R, /D,",
    "IGNORERE, DELETEOLDPKTS und POINTMAIL schalten nur ein, nie aus, gleich was",
    "hinter dem \"=\" steht: DELETEOLDPKTS=NO schaltet das L\x94schen ein.",
    "",
    "Konfigurationsdatei: eine Angabe je Zeile; leere Zeilen und Zeilen mit \";\"",
    "am Anfang werden \x81" "bersprungen. Gelesen wird",
    "  1. die mit /C genannte Datei (fehlt sie: Fehler -9004),",
    "  2. sonst KORVANT.CFG im Verzeichnis des Programms,",
    SystemConfigMark,   // "  3. sonst /etc/korvant/KORVANT.CFG ...", as the system names it
    "  4. sonst keine: es gelten die Vorgaben.",
    "Das aktuelle Verzeichnis wird nicht durchsucht. Ab LOGLEVEL 2 nennt das Log",
    "die gelesene Datei. KORVANT_CONFIG_DIR in der Umgebung ersetzt das",
    "Verzeichnis in Schritt 3. Ein Konfigurationsfehler nennt Datei und Zeile",
    "oder das Argument.",
    "",
    "Neue Pakete entstehen im Outbound als .$KT und werden am Ende in .PKT",
    "umbenannt; danach werden die alten Pakete gel\x94scht oder in .PK$ umbenannt.",
    "",
    "Exitstatus:",
    "  0         normales Ende, auch wenn kein Paket gefunden wurde",
    "  210..214  Konfigurationsfehler -9006..-9002: 210 LogCharset,",
    "            211 LogLevel, 212 Schl\x81sselwort, /C-Datei fehlt oder ist keine",
    "            gew\x94hnliche Datei, 213 Sortierkriterium, 214 Zahlenwert oder",
    "            KORVANT_CLOCK",
    "  220       -10020: Ende des Laufs nicht abgeschlossen: Umbenennen oder",
    "            L\x94schen fehlgeschlagen (das Journal bleibt, der n\x84" "chste",
    "            Start schlie\xE1t ab), oder alte Pakete waren vorher ver\x84ndert",
    "            oder verschwunden (ihre Nachrichten stehen in den neuen)",
    "  227       -10013: die Logdatei ist nicht nutzbar (kein Verzeichnis,",
    "            keine gew\x94hnliche Datei, fremder Verweis, keine Rechte)",
    "  228       -10012: Inbound- oder Outbound-Verzeichnis fehlt",
    "  229       -10011: ein anderer KORVANT-Lauf arbeitet im selben Verzeichnis",
    "  233       -10007: Puffer f\x81r Datei-E/A passt nicht in den Speicher,",
    "            auch MEMORYLIMIT unter 145 KB",
    "  235       -10005: Fehler beim Zugriff auf eine Datei, auch ein Journal",
    "            eines anderen Benutzers",
    "  238       -10002: zu wenig Speicher f\x81r eine einzelne Nachricht",
    "  248..254  Dateifehler -8..-2: 248 Schreiben, 249 Lesen, 250 Positionieren,",
    "            252 \x94" "ffnen, Anlegen oder Schlie\xE1" "en; 251, 253, 254 Programmfehler",
    "  255       Programmfehler",
    "  sonst     E/A-Fehler bei Konsole, Log, Konfigurationsdatei oder ihrem",
    "            Verzeichnis: die Fehlernummer des Systems (z. B. 13 keine",
    "            Berechtigung, 28 kein Platz), mit einer Zeile auf der",
    "            Standardfehlerausgabe",
    "",
    "Mehr in der Handbuchseite: man korvant",
};

}  // namespace

// Goes through the arguments in order and returns at the first match, so "/PC200 --version -h"
// gives Version and the later "-h" has no effect. Switches carry their value in the same argument,
// so a word found here is not the value of the switch before it.
TInfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // The whole argument must match, including case: "-H" or "--help=x" is passed over here and
    // left to the rest of the program, as are "--check" and "/K".
    if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?") return TInfoRequest::Help;
    if (arg == "--version") return TInfoRequest::Version;
  }
  // An empty argument list ends here too.
  return TInfoRequest::None;
}

// The version line is not part of the table and is printed first, so the table begins with the
// description of the program.
void ShowHelp() {
  ConsoleLine(VersionText());
  // The comparison is by content, not by pointer, so the mark is recognised wherever it stands in
  // the table, and moving it moves the computed line. Empty entries are printed as blank lines.
  // The explicit std::string is needed because a string_view does not convert to one by itself.
  for (std::string_view line : HelpLines)
    ConsoleLine(line == SystemConfigMark ? SystemConfigLine() : std::string(line));
}

}  // namespace korvant
