// Starting and collecting the program under test on Windows: CreateProcessW with the console
// going to files, an environment block of our own and the working directory given to the call.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "run_program.h"

namespace korvant::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text returns early. Otherwise
  // the first call measures and the second converts.
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// One argument as CommandLineToArgvW reads it back: quoted, backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote, n
    // of them become 2n+1, the last one escaping the quote, so one backslash and a quote come out
    // as three and a quote. Before other characters they stay as they are.
    out.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += ch;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled; otherwise the last
  // one would escape it.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Windows ignores letter case in variable names. With this order a test's "PATH" replaces an
// inherited "Path" instead of standing beside it, and the block comes out sorted by name.
struct TNoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) {
                                          return std::towupper(x) < std::towupper(y);
                                        });
  }
};

// This process's environment with `env` laid over it, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::wstring, std::wstring, TNoCase> vars;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring entry = p;
      // The search starts at 1 so that "=C:=C:\dir" is cut at index 3, into the name "=C:" and the
      // value "C:\dir".
      const std::size_t equals = entry.find(L'=', 1);   // "=C:=C:\dir" starts with one
      if (equals != std::wstring::npos) vars[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) vars[Wide(name)] = Wide(value);
  std::wstring block;
  for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
  // Each entry ends with a NUL and the block with one more: "A=1", NUL, "B=2", NUL, NUL.
  return block + L'\0';
}

HANDLE Inheritable(const std::wstring& name, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable. CreateProcessW must also be told to inherit handles, or
  // the child could not use its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TStartedProgram::TStartedProgram(const std::string& programPath, const std::string& workDir,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env)
    : Capture_(std::make_unique<TTempDir>()) {
  // Made absolute against this process's directory, since the child is given workDir as its own.
  const std::wstring program = std::filesystem::absolute(programPath).wstring();
  // The program's name comes first, as argv[0]. The string must be writable, because
  // CreateProcessW may change it in place.
  std::wstring commandLine = Quoted(program);
  for (const std::string& a : args) commandLine += L" " + Quoted(Wide(a));
  std::wstring environment = EnvironmentBlock(RunEnvironment(programPath, Capture_->Path(), env));

  HANDLE out = Inheritable(Wide(*Capture_ / "stdout"), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(Wide(*Capture_ / "stderr"), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), Wide(workDir).c_str(),
                       &startup, &process)) {
    ::CloseHandle(process.hThread);
    // The process handle stays open for Wait, which needs it to read the exit code and then closes
    // it.
    Pid_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  }
  // The child holds its own inherited copies, so these can go at once, whether or not the start
  // succeeded.
  for (HANDLE h : {out, err, in})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

TStartedProgram::~TStartedProgram() {
  if (Pid_ > 0) Wait();
}

TRunResult TStartedProgram::Wait() {
  TRunResult result;
  if (Pid_ > 0) {
    HANDLE process = reinterpret_cast<HANDLE>(Pid_);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    // Cut to the low 8 bits as on Linux: an exit code of -1 arrives as 0xFFFFFFFF and is reported
    // as 255.
    result.ExitStatus = static_cast<int>(code & 0xFF);
  } else {
    // The same status the Linux child returns when execv fails.
    result.ExitStatus = 127;   // the program could not be started
  }
  Pid_ = -1;
  result.Console = Slurp(*Capture_ / "stdout");
  result.Errors = Slurp(*Capture_ / "stderr");
  return result;
}

}  // namespace korvant::testing
