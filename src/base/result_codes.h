// The program's result codes. Packet and message operations report their outcome as one of these
// instead of stopping; the caller decides whether to go on, skip a file or end the program through
// FatalExit. Codes are signed 16-bit; the exit status is their low 8 bits.
#pragma once

#include <cstdint>
#include <string>

namespace korvant {

using TResult = std::int16_t;

inline constexpr TResult ErrOk = 0;
inline constexpr TResult ErrPktEnd = -10001;        // the packet ends inside a message
inline constexpr TResult ErrNoMem = -10002;         // caller writes its batch and reads again
inline constexpr TResult ErrMsgTooBig = -10003;     // more than 16 blocks of 16384 bytes
inline constexpr TResult ErrPktWrite = -10004;      // has a text, nothing returns it
inline constexpr TResult ErrFileAccess = -10005;    // the stream failed or moved too few bytes
inline constexpr TResult ErrNotPkt = -10006;        // PktVer is not 2
inline constexpr TResult ErrBufferFit = -10007;     // the stream buffer does not fit
inline constexpr TResult ErrPointMail = -10008;     // plain header, same net/node both ways
inline constexpr TResult ErrTooManyLines = -10009;  // a line list of the splitter overflowed
// -10010 and -10014 are the splitter's own "cannot split" and "is a part already", which never
// leave the writer.
inline constexpr TResult ErrRunActive = -10011;     // another run holds the inbound or outbound
inline constexpr TResult ErrNoDirectory = -10012;   // the inbound or outbound directory is missing
inline constexpr TResult ErrLogUnusable = -10013;   // the configured log cannot be used as one
inline constexpr TResult ErrRunUnfinished = -10020; // the end of the run failed; its journal stays

// Configuration errors.
inline constexpr TResult ErrCfgNumber = -9002;
inline constexpr TResult ErrCfgSortBy = -9003;
inline constexpr TResult ErrCfgKeyword = -9004;
inline constexpr TResult ErrCfgLogLevel = -9005;
inline constexpr TResult ErrCfgLogCharset = -9006;   // LOGCHARSET neither CP437 nor UTF-8

// What the batch passes when its list cannot be made.
inline constexpr TResult ErrProgramming = 255;

// The German text of a code, also of the configuration codes and the packet stream's codes -2
// to -9; "Unbekannter Fehler!" for every code without one.
std::string ResultText(TResult code);

}  // namespace korvant
