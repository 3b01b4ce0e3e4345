// The system-specific part of bench_support.h on Windows: the W API directly,
// not through Env.
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "win/handles.h"

namespace vardek::bench {
namespace {

[[noreturn]] void FailWin(const std::string& what, const std::string& path) {
  Fail(what + " " + path + ": error " + std::to_string(GetLastError()));
}

}  // namespace

void RawReplaceFile(const std::string& path, const std::vector<ByteSpan>& spans) {
  // The benchmarks' file names are ASCII: the path's own conversion will do.
  const std::filesystem::path fresh = path + ".new";
  {
    const win::unique_file file(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) FailWin("raw create", fresh.string());
    constexpr size_t kMaxWrite = size_t{1} << 30;
    for (const ByteSpan& s : spans) {
      for (size_t done = 0; done < s.size;) {
        const DWORD want = static_cast<DWORD>(std::min(s.size - done, kMaxWrite));
        DWORD written = 0;
        if (!WriteFile(file.get(), s.data + done, want, &written, nullptr) || written == 0) {
          FailWin("raw write", fresh.string());
        }
        done += written;
      }
    }
    if (!FlushFileBuffers(file.get())) FailWin("raw flush", fresh.string());
  }
  if (!MoveFileExW(fresh.c_str(), std::filesystem::path(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    FailWin("raw rename", fresh.string());
  }
}

void RawAppendFlushed(const std::string& path, std::string_view bytes, int times) {
  const std::filesystem::path name = path;
  {
    const win::unique_file file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) FailWin("raw create", path);
    for (int k = 0; k < times; ++k) {
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
          written != bytes.size()) {
        FailWin("raw write", path);
      }
      if (!FlushFileBuffers(file.get())) FailWin("raw flush", path);
    }
  }
  DeleteFileW(name.c_str());
}

int RunSelf(const std::vector<std::string>& args) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) FailWin("own file name", "");
  std::wstring line = L"\"" + std::wstring(self, length) + L"\"";
  for (const std::string& a : args) line += L" " + std::wstring(a.begin(), a.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    FailWin("start", std::string(args.empty() ? "" : args.front()));
  }
  const win::unique_handle process(info.hProcess), thread(info.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

uint64_t PeakMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

}  // namespace vardek::bench
